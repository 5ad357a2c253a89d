// zelk-server's command line and its shared configuration file.
#include <gtest/gtest.h>
#include <filesystem>

#include <fstream>

#include "server_fixture.h"
#include "server_options.h"

namespace {

int parse(std::vector<std::string> args, ServerOptions* o, std::string* error) {
  std::vector<char*> argv;
  static char name[] = "zelk-server";
  argv.push_back(name);
  for (std::string& a : args) argv.push_back(a.data());
  return parse_server_options((int)argv.size(), argv.data(), o, error);
}

TEST(ServerOptions, DefaultsMakeOneProcessPlayEveryRole) {
  ServerOptions o;
  std::string error;
  ASSERT_EQ(0, parse({"--release", "r", "--key", "k"}, &o, &error)) << error;
  EXPECT_TRUE(o.role_entry && o.role_login && o.role_update);
  ASSERT_EQ(1u, o.update_servers.size());
  EXPECT_EQ(o.listen_address, o.update_servers[0].address);
  EXPECT_EQ(0x401f, o.listen_port);  // 8000 in network order
  EXPECT_GE(o.send_threads, 1);
  // Behind a relay the login hands out the relay's address for the update role.
  ServerOptions relayed;
  ASSERT_EQ(0, parse({"--release", "r", "--key", "k", "--announce", "127.0.0.9:9000", "--threads", "0",
                      "--max-transfers", "40", "--cache-mib", "8", "--no-segment-offload", "--max-clients", "64",
                      "--first-file-mib", "2"},
                     &relayed, &error))
      << error;
  EXPECT_EQ(0x0900007fu, relayed.update_servers[0].address);
  EXPECT_EQ(0x2823, relayed.update_servers[0].port);  // 9000 in network order
  EXPECT_EQ(0, relayed.send_threads);
  EXPECT_EQ(40u, relayed.limits.transfers);
  EXPECT_EQ(16u, relayed.limits.transfers_per_address);
  EXPECT_EQ(64u, relayed.limits.clients);
  EXPECT_EQ(2 << 12, relayed.limits.pre_request_units);  // 2 MiB of 256-byte units
  EXPECT_EQ(TRACK_UNITS_MAX, o.limits.pre_request_units);
  EXPECT_EQ(65536u, o.limits.clients);
  EXPECT_EQ(8u << 20, relayed.cache_bytes);
  EXPECT_FALSE(relayed.segment_offload);
}

TEST(ServerOptions, AReleaseInAStoreWithItsCache) {
  struct Case {
    const char* bytes;
    int64_t expected;
  } sizes[] = {{"1048576", 1 << 20}, {"64M", 64ll << 20}, {"3g", 3ll << 30}, {"2T", 2ll << 40}};
  for (const Case& c : sizes) {
    ServerOptions o;
    std::string error;
    ASSERT_EQ(0, parse({"--release", "s3://zelk/stable", "--key", "k", "--cache-dir", "/var/cache/zelk",
                        "--cache-bytes", c.bytes, "--store-poll", "2.5", "--s3-endpoint", "http://127.0.0.1:7480",
                        "--s3-region", "eu", "--s3-credentials", "/etc/zelk/s3"},
                       &o, &error))
        << error;
    EXPECT_EQ(c.expected, o.store_cache_bytes) << c.bytes;
    EXPECT_EQ("/var/cache/zelk", o.store_cache_dir);
    EXPECT_EQ(2500u, o.store_poll_ms);
    EXPECT_EQ("http://127.0.0.1:7480", o.s3_endpoint);
    EXPECT_EQ("eu", o.s3_region);
    EXPECT_EQ("/etc/zelk/s3", o.s3_credentials);
  }
}

TEST(ServerOptions, BadCommandLinesSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--key", "k"}, "--release"},
      {{"--release", "r"}, "--key"},
      {{"--release", "r", "--key", "k", "--listen", "1.2.3:80"}, "--listen"},
      {{"--release", "r", "--key", "k", "--loss", "101"}, "--loss"},
      {{"--release", "r", "--key", "k", "--roles", "entry,dance"}, "--roles"},
      {{"--release", "r", "--key", "k", "--frobnicate", "1"}, "--frobnicate"},
      {{"--release", "r", "--key", "k", "--update-id", "101"}, "differ"},
      {{"--release", "r", "--roles", "entry,login", "--key", "k"}, "--config"},
      {{"--release"}, "needs a value"},
      {{"--release", "r", "--key", "k", "--threads", "65"}, "--threads"},
      {{"--release", "r", "--key", "k", "--max-transfers", "0"}, "--max-transfers"},
      {{"--release", "r", "--key", "k", "--max-clients", "0"}, "--max-clients"},
      {{"--release", "r", "--key", "k", "--first-file-mib", "129"}, "--first-file-mib"},
      {{"--release", "r", "--key", "k", "--cache-mib", "0"}, "--cache-mib"},
      {{"--release", "r", "--key", "k", "--cache-dir", "c"}, "s3://"},
      {{"--release", "r", "--key", "k", "--s3-endpoint", "http://127.0.0.1:1"}, "s3://"},
      {{"--release", "s3://zelk/stable", "--key", "k"}, "--cache-dir"},
      {{"--release", "s3://zelk/stable", "--key", "k", "--cache-dir", "c", "--cache-bytes", "1000"}, "--cache-bytes"},
      {{"--release", "s3://zelk/stable", "--key", "k", "--cache-dir", "c", "--cache-bytes", "5X"}, "--cache-bytes"},
      {{"--release", "s3://zelk/stable", "--key", "k", "--cache-dir", "c", "--cache-bytes", "99999999T"}, "--cache-bytes"},
      {{"--release", "s3://zelk/stable", "--key", "k", "--cache-dir", "c", "--store-poll", "0"}, "--store-poll"},
  };
  for (Case& c : cases) {
    ServerOptions o;
    std::string error;
    EXPECT_EQ(-1, parse(c.args, &o, &error)) << c.says;
    EXPECT_NE(std::string::npos, error.find(c.says)) << error;
  }
  ServerOptions o;
  std::string error;
  EXPECT_EQ(1, parse({"--help"}, &o, &error));
}

TEST(ServerOptions, ConfigNamesTheGroupAndThisUpdateServer) {
  std::string folder = make_temp_folder("zelk-config");
  ASSERT_FALSE(folder.empty());
  std::string path = folder + "/servers.conf";
  std::ofstream(path) << "# two update servers\nsecret " << std::string(64, 'a')
                      << "\nupdate 2 127.0.0.9:8001\nupdate 3 127.0.0.9:8002  # the second\n";
  ServerOptions o;
  std::string error;
  ASSERT_EQ(0, parse({"--release", "r", "--roles", "update", "--config", path.c_str(), "--update-id", "3"}, &o, &error))
      << error;
  EXPECT_EQ(2u, o.update_servers.size());
  EXPECT_EQ(0x0900007fu, o.listen_address);
  EXPECT_EQ(0x421f, o.listen_port);  // 8002
  EXPECT_EQ(0xaa, o.secret[31]);
  ServerOptions other;
  EXPECT_EQ(-1, parse({"--release", "r", "--roles", "update", "--config", path.c_str(), "--update-id", "4"}, &other, &error));
  std::ofstream(path) << "update 2 127.0.0.9:8001\n";
  EXPECT_EQ(-1, parse({"--release", "r", "--roles", "update", "--config", path}, &other, &error));
  EXPECT_NE(std::string::npos, error.find("secret"));
  std::ofstream(path) << "secret 12\n";
  EXPECT_EQ(-1, parse({"--release", "r", "--roles", "update", "--config", path}, &other, &error));
  std::filesystem::remove_all(folder);
}

}  // namespace
