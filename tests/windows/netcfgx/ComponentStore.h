#pragma once

#include <windows.h>

#include <string>

// The network components the stand-in knows, recorded as Windows records them: one key per component instance under
// HKLM\SYSTEM\CurrentControlSet\Control\Network\{class}\{instance}, with its ComponentId, InfPath, InfSection and
// Characteristics; the INF's AddReg lines for the component land in that key (HKR).
namespace ComponentStore {

struct Component {
    GUID classGuid{};
    std::wstring instance;  // the instance GUID in braces
    std::wstring id;
};

// Finds the component with this id (case-insensitive, as INF ids compare), in any class.
bool find(const wchar_t* id, Component* found);

// Installs the component id of the INF answerFile as class classGuid: the files and registry of its install
// section, and the services of its ".Services" section. Returns S_OK or the failing step's HRESULT, with nothing
// recorded then.
HRESULT install(const GUID& classGuid, const wchar_t* id, const wchar_t* answerFile, Component* installed);

// Removes the component: the services its INF's ".Remove.Services" section names, then its record.
HRESULT remove(const Component& component);

}  // namespace ComponentStore
