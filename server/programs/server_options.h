// The command line of zelk-server and the shared configuration file of a group of servers.
#pragma once
#include <string>

#include "parse_endpoint.h"
#include "server.h"

extern const char* SERVER_USAGE;

// Parses argv into options. 0 when the server should run, 1 when --help was asked for,
// -1 with a message in `error` for a bad command line or configuration file.
int parse_server_options(int argc, char** argv, ServerOptions* options, std::string* error);

// Reads the configuration file: '#' comments and lines
//   secret <64 hex digits>          the secret every transfer key is derived from
//   update <id> <address>:<port>    an update server that the login server announces
// 0 or -1 with a message.
int read_server_config(const std::string& path, ServerOptions* options, std::string* error);
