// What a login grants: a client id that carries the period it was issued in, a secret of
// that login derived from the group's secret, and the transfer keys derived from it. An
// update server needs no word from the login server to check a grant, and a grant stops
// working a few hours after its login.
#pragma once
#include <cstdint>

#include "envelope.h"

// Logins are dated to periods of four hours; the top bits of the client id hold the
// period modulo eight. A grant works in its own period and the two after it, so for
// eight to twelve hours, long enough for any update the launcher runs in one go.
constexpr int64_t GRANT_PERIOD_S = 4 * 3600;
constexpr int GRANT_PERIOD_BITS = 3;
constexpr int64_t GRANT_LIFETIME_PERIODS = 2;

// The client id for a login at wall-clock second `wall`: the period in the top bits, the
// other bits from `random`. The caller still draws again when the id is in use or 0.
uint32_t grant_client_id(uint32_t random, int64_t wall);

// The period of the login that `client_id` belongs to, as seen at `wall`: 0 with the
// period while the grant works, -1 once it has expired. A login dated one period ahead is
// taken as issued now (a group's clocks may differ by a little).
int grant_period(uint32_t client_id, int64_t wall, int64_t* period);

// The login's own secret: HMAC-SHA-256 of the group secret over the client id and period.
void grant_login_secret(const uint8_t secret[32], uint32_t client_id, int64_t period,
                        uint8_t login_secret[32]);

// The key of the transfer session between update server `update_id` and the login of
// `client_id`, derived from that login's secret. 0, or -1 (key cleared) when the grant has
// expired at `wall`.
int derive_transfer_key(const uint8_t secret[32], uint32_t update_id, uint32_t client_id,
                        int64_t wall, SessionKey* key);
