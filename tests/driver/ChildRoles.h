#pragma once

namespace driver_tests {

// The test executable run as a child process: "--child ROLE ARGS...". Roles:
//   hold ADAPTER    opens an NdisDriver bound to ADAPTER, prints "ready", waits for SIGTERM (60 s at most), closes
//   promiscuous ADAPTER  as hold, with the connection in promiscuous mode before "ready"
//   loop ADAPTER    opens, binds and closes over and over until SIGTERM (60 s at most)
//   once ADAPTER    opens and binds an NdisDriver, prints "closing", stops itself (SIGSTOP), closes; exit 0 when the open and bind succeeded
//   limited N ADAPTER  lowers its RLIMIT_NOFILE to N, then opens, binds and closes once, printing
//                   "failed at STEP GetLastError=E" for each step that failed, then "succeeded" or "failed"
//   cycle ADAPTER N opens, binds and closes an NdisDriver N times; exit 0 when every open and bind succeeded
// Each prints the install count it sees after opening ("count=N") and after closing ("closed count=N").
int runChildRole(int argc, char** argv);

}  // namespace driver_tests
