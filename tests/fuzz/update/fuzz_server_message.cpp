// Every handler of a server message, chosen by the first input byte; the rest is the
// message body. Sealed login messages are sealed here with the key the handler opens them
// with, so the fuzzer reaches the parsing behind the envelope.
//
//   0 ProbeAnswer       4 LoginFinished      8 DataBlock
//   1 PuzzleChallenge   5 ServerListNotice   9 TransferEnd
//   2 KeyChallenge      6 ManifestNotice    10 ConnectAccept
//   3 LoginResult       7 FileAnswer        11 ConnectRefuse
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "announcement.h"
#include "block_download.h"
#include "entry_probe.h"
#include "fake_net.h"
#include "fuzz_worker.h"
#include "login_steps.h"
#include "md5_digest.h"
#include "message.h"
#include "update_context.h"
#include "update_pass.h"
#include "virtual_clock.h"

namespace {

std::vector<uint8_t> message(uint16_t flags, uint16_t kind, uint16_t type, const uint8_t* body,
                             size_t n, const SessionKey* key = nullptr) {
  return make_server_message(flags, kind, type, 0, 0, 0, std::vector<uint8_t>(body, body + n), key);
}

// Everything an input may touch is made anew for it: the clock, the network, the worker's
// record and an empty data folder of this process's own.
struct World {
  VirtualClock clock{0};
  FakeNet net{&clock};
  World() { fuzz_worker_start(); }
  ~World() { fuzz_worker_end(); }
};

int on_transfer(Session*, uint32_t, uint8_t*, int32_t) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  World world;
  const uint8_t* body = data + 1;
  size_t n = size - 1;
  ServerEndpoint from{1, 0x0100007F, 0x401F};
  LoginRun run;
  memset(&run, 0, sizeof run);
  for (int i = 0; i < 16; i++) run.client_key.bytes[i] = (uint8_t)i;
  Session s;
  session_init(&s);
  session_attach(&s, &update_context.socket, &update_context.client_id);
  switch (data[0] % 12) {
    case 0: {
      auto m = message(0, KIND_LOGIN, TYPE_PROBE_ANSWER, body, n);
      on_probe_answer(m.data(), (int)m.size());
      break;
    }
    case 1: {
      // Keep the puzzle cheap (a search of 2^20 digests per input would starve the fuzzer):
      // the target is whatever counter 0 gives.
      auto m = message(FLAG_ENTRY, KIND_LOGIN, TYPE_PUZZLE_CHALLENGE, body, n);
      if (n >= 12) {
        uint8_t in[14] = {};
        memcpy(in, m.data() + 16, 10);
        uint8_t d[16];
        md5_digest(in, 14, d);
        m[26] = d[0];
        m[27] = d[1];
      }
      on_puzzle_challenge(&run, m.data(), (int)m.size(), from);
      break;
    }
    case 2: {
      auto m = message(FLAG_ENTRY, KIND_LOGIN, TYPE_KEY_CHALLENGE, body, n);
      on_key_challenge(&run, m.data(), (int)m.size(), from);
      break;
    }
    case 3: {
      run.state = 2;
      auto m = message(FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_RESULT, body, n, &run.client_key);
      on_login_result(&run, m.data(), (int)m.size(), from);
      break;
    }
    case 4: {
      run.state = 3;
      auto m = message(FLAG_SEALED, KIND_LOGIN, TYPE_LOGIN_FINISHED, body, n, &update_context.session.key);
      on_login_finished(&run, m.data(), (int)m.size());
      break;
    }
    case 5: {
      auto m = message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_SERVER_LIST_NOTICE, body, n);
      on_server_list_notice(m.data(), (int)m.size());
      break;
    }
    case 6: {
      auto m = message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_MANIFEST_NOTICE, body, n);
      on_manifest_notice(m.data(), (int)m.size());
      break;
    }
    case 7: {
      auto m = message(FLAGS_SEALED_REPLY, KIND_VERSION, TYPE_FILE_ANSWER, body, n);
      uint32_t tid = 0;
      on_file_answer(m.data(), (int)m.size(), &tid);
      break;
    }
    case 8:
    case 9: {
      // A transfer of a size the input chooses, partly received already.
      if (n < 4) break;
      int32_t file_size = (int32_t)(1 + (((uint32_t)body[0] << 8 | body[1]) * 37) % 300000);
      BlockBuffer* b = block_buffer_acquire(block_buffer_create(file_size));
      if (!b) break;
      int32_t bytes = bitmap_bytes_for_units(units_for_size(file_size));
      for (int32_t i = 0; i < bytes && i < (body[2] & 0x3F); i++) b->bitmap[i] = 0xFF;
      bitmap_advance(b->bitmap, units_for_size(file_size), &b->complete_blocks);
      s.transfer.transfer_id = 40;
      s.transfer.buffer = block_buffer_acquire(b);
      s.transfer.on_progress = on_transfer;
      std::vector<uint8_t> rest(body + 3, body + n);
      if (rest.size() >= 4) rest[0] = 40, rest[1] = rest[2] = rest[3] = 0;
      auto m = make_server_message(FLAG_SEALED, KIND_BLOCKS, data[0] % 12 == 8 ? TYPE_DATA_BLOCK : TYPE_TRANSFER_END,
                                   0, 0, 0, rest);
      if (data[0] % 12 == 8)
        on_data_block(&s, m.data(), (int)m.size());
      else
        on_transfer_end(&s, m.data(), (int)m.size());
      reset_slot(&s.transfer);
      block_buffer_release(b);
      break;
    }
    case 10: {
      auto m = message(FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_ACCEPT, body, n);
      on_connect_accept(&s, n >= 5 ? (uint32_t)(body[1] | body[2] << 8 | body[3] << 16 | (uint32_t)body[4] << 24) : 0,
                        m.data(), (int)m.size());
      break;
    }
    case 11: {
      auto m = message(FLAG_SEALED, KIND_CONTROL, TYPE_CONNECT_REFUSE, body, n);
      on_connect_refuse(7, m.data(), (int)m.size());
      break;
    }
  }
  session_release(&s);
  return 0;
}
