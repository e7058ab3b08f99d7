#pragma once

// Winsock's byte-order and address routines have the same names and meaning as the POSIX ones.
#include <arpa/inet.h>
#include <netinet/in.h>
