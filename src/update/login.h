// The login handshake: hello to every entry server, the puzzle, the RSA key exchange, the
// session key sealed with the client's own key, and the confirmation. It gives the worker
// its client_id and the main session's peer, key and endpoint.
#pragma once
#include <cstdint>

// 0 when the login completed (update_context.client_id and the main session's peer_id,
// key and endpoint hold the agreed values), -1 when 15 seconds passed without an accepted
// server message or a KeyChallenge was too short to read.
int login();
