#pragma once

#include "zol/Export.h"
#include "zol/String.h"

namespace zol {

// Receives what a program writes on one of its output streams, in the pieces it arrives in.
class ZOL_API ProcessOutputHandler {
public:
    virtual ~ProcessOutputHandler() = default;
    virtual void output(const char* data, unsigned int size) = 0;
};

// One run of a program with an argument list, never through a shell. A program named without a folder is the one in
// the host program's own folder, never one in the current directory or on the search path.
class ZOL_API Process {
public:
    // exec returns once the program has ended.
    static constexpr int EXECUTE_AND_WAIT = 1;
    // exec's result when the program could not be run.
    static constexpr int NOT_RUN = -1;

    // The arguments text is split into words at blanks; double quotes group words and are removed.
    Process(const String& program, const String& arguments);

    // With a null handler the stream goes where the host program's goes. The program's exit code, or NOT_RUN (also
    // for an execution type other than EXECUTE_AND_WAIT).
    int exec(int executionType, ProcessOutputHandler* output, ProcessOutputHandler* errors);

    const String& getProgram() const { return program_; }
    const String& getArguments() const { return arguments_; }

private:
    String program_;
    String arguments_;
};

}  // namespace zol
