// The s3:// address, the endpoint and where the keys come from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "os_process.h"
#include "s3_settings.h"

namespace fs = std::filesystem;

namespace {

TEST(S3Location, TableOfAddresses) {
  struct Case {
    const char* url;
    const char* bucket;  // nullptr: refused
    const char* prefix;
  } cases[] = {
      {"s3://zelk", "zelk", ""},
      {"s3://zelk/", "zelk", ""},
      {"s3://zelk/releases", "zelk", "releases"},
      {"s3://zelk/releases/stable/", "zelk", "releases/stable"},
      {"s3://my.bucket-2/a_b/c.d-e", "my.bucket-2", "a_b/c.d-e"},
      {"http://zelk/releases", nullptr, nullptr},
      {"s3:/zelk", nullptr, nullptr},
      {"s3://", nullptr, nullptr},
      {"s3://ab", nullptr, nullptr},         // bucket too short
      {"s3://Zelk/x", nullptr, nullptr},     // upper case
      {"s3://-zelk/x", nullptr, nullptr},
      {"s3://zelk./x", nullptr, nullptr},
      {"s3://zelk/a//b", nullptr, nullptr},  // empty component
      {"s3://zelk//a", nullptr, nullptr},
      {"s3://zelk/a/../b", nullptr, nullptr},
      {"s3://zelk/./b", nullptr, nullptr},
      {"s3://zelk/a b", nullptr, nullptr},
      {"s3://zelk/a?b", nullptr, nullptr},
      {"s3://zelk/a%2fb", nullptr, nullptr},
      {"s3://zelk/\xe7\x94\xb5", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    S3Location where;
    std::string error;
    int result = s3_location_parse(c.url, &where, &error);
    if (c.bucket) {
      EXPECT_EQ(0, result) << c.url << ": " << error;
      EXPECT_EQ(c.bucket, where.bucket) << c.url;
      EXPECT_EQ(c.prefix, where.prefix) << c.url;
    } else {
      EXPECT_EQ(-1, result) << c.url;
      EXPECT_NE("", error) << c.url;
    }
  }
  S3Location long_prefix;
  std::string error;
  EXPECT_EQ(-1, s3_location_parse("s3://zelk/" + std::string(201, 'a'), &long_prefix, &error));
  EXPECT_EQ(0, s3_location_parse("s3://zelk/" + std::string(200, 'a'), &long_prefix, &error));
  EXPECT_EQ("s3://zelk/" + std::string(200, 'a'), s3_location_text(long_prefix));
}

TEST(S3Endpoint, TableOfEndpoints) {
  struct Case {
    const char* given;
    const char* normal;  // "": refused
  } cases[] = {
      {"http://127.0.0.1:7480", "http://127.0.0.1:7480"},
      {"http://127.0.0.1:7480/", "http://127.0.0.1:7480"},
      {"https://s3.example.net", "https://s3.example.net"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"ftp://host", ""},
      {"127.0.0.1:7480", ""},
      {"http://", ""},
      {"http://host/path", ""},
      {"http://host?x=1", ""},
      {"http://user@host", ""},
      {"http://host:port", ""},
      {"http://host:99999", ""},
      {"http://host:", ""},
      {"http://ho st", ""},
      {"http://[::1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.normal, s3_endpoint_normal(c.given)) << c.given;
}

// A temporary folder and an environment of this test's own, both put back afterwards.
struct S3SettingsSources : ::testing::Test {
  std::string folder;
  const char* names[9] = {"ZELK_S3_ENDPOINT", "ZELK_S3_REGION", "ZELK_S3_CREDENTIALS", "ZELK_S3_ACCESS_KEY",
                          "ZELK_S3_SECRET_KEY", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_REGION",
                          nullptr};
  void SetUp() override {
    folder = (fs::temp_directory_path() / ("zelk-s3-settings-" + std::to_string(std::random_device()()))).string();
    fs::create_directories(folder);
    for (int i = 0; names[i]; i++) os_setenv(names[i], nullptr);
  }
  void TearDown() override {
    for (int i = 0; names[i]; i++) os_setenv(names[i], nullptr);
    fs::remove_all(folder);
  }
  std::string file(const std::string& name, const std::string& text) {
    std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(S3SettingsSources, CredentialsFileForms) {
  struct Case {
    const char* text;
    const char* access;  // nullptr: refused
    const char* secret;
  } cases[] = {
      {"access_key AK1\nsecret_key SK/1+x\n", "AK1", "SK/1+x"},
      {"# the store of the tests\n\naccess_key = AK2\r\nsecret_key=SK2  # comment\n", "AK2", "SK2"},
      {"aws_access_key_id = AK3\naws_secret_access_key = SK3\n", "AK3", "SK3"},
      {"access_key AK4\n", nullptr, nullptr},
      {"secret_key SK5\n", nullptr, nullptr},
      {"access_key AK6\nsecret_key two words\n", nullptr, nullptr},
      {"access_key AK7\nsecret_key SK7\nregion x\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    S3Settings s;
    std::string error;
    int result = s3_credentials_read(file("credentials", c.text), &s, &error);
    if (c.access) {
      EXPECT_EQ(0, result) << c.text << ": " << error;
      EXPECT_EQ(c.access, s.access_key);
      EXPECT_EQ(c.secret, s.secret_key);
    } else {
      EXPECT_EQ(-1, result) << c.text;
      // A refused file never has its lines repeated: one of them might be the secret.
      EXPECT_EQ(std::string::npos, error.find("SK")) << error;
      EXPECT_EQ(std::string::npos, error.find("two words")) << error;
    }
  }
  S3Settings s;
  std::string error;
  EXPECT_EQ(-1, s3_credentials_read(folder + "/missing", &s, &error));
  EXPECT_NE(std::string::npos, error.find("missing"));
}

TEST_F(S3SettingsSources, OptionsThenEnvironmentThenDefaults) {
  S3Settings s;
  std::string error;
  S3Options none;
  EXPECT_EQ(-1, s3_settings_resolve(none, &s, &error));
  EXPECT_NE(std::string::npos, error.find("endpoint"));

  os_setenv("ZELK_S3_ENDPOINT", "http://127.0.0.1:9000/");
  EXPECT_EQ(-1, s3_settings_resolve(none, &s, &error));
  EXPECT_NE(std::string::npos, error.find("keys"));

  os_setenv("AWS_ACCESS_KEY_ID", "AWSKEY");
  os_setenv("AWS_SECRET_ACCESS_KEY", "AWSSECRET");
  ASSERT_EQ(0, s3_settings_resolve(none, &s, &error)) << error;
  EXPECT_EQ("http://127.0.0.1:9000", s.endpoint);
  EXPECT_EQ(S3_DEFAULT_REGION, s.region);
  EXPECT_EQ("AWSKEY", s.access_key);
  EXPECT_EQ("AWSSECRET", s.secret_key);

  // Our own names win over the AWS ones, as a pair.
  os_setenv("ZELK_S3_ACCESS_KEY", "ZKEY");
  os_setenv("ZELK_S3_SECRET_KEY", "ZSECRET");
  os_setenv("AWS_REGION", "eu-west-1");
  ASSERT_EQ(0, s3_settings_resolve(none, &s, &error)) << error;
  EXPECT_EQ("ZKEY", s.access_key);
  EXPECT_EQ("ZSECRET", s.secret_key);
  EXPECT_EQ("eu-west-1", s.region);
  os_setenv("ZELK_S3_REGION", "default");
  ASSERT_EQ(0, s3_settings_resolve(none, &s, &error)) << error;
  EXPECT_EQ("default", s.region);

  // A credentials file from the environment wins over keys in it; one from an option wins
  // over both, and so do the endpoint and region options.
  os_setenv("ZELK_S3_CREDENTIALS", file("env-credentials", "access_key ENVFILE\nsecret_key ENVSECRET\n").c_str());
  ASSERT_EQ(0, s3_settings_resolve(none, &s, &error)) << error;
  EXPECT_EQ("ENVFILE", s.access_key);
  S3Options given;
  given.endpoint = "https://store.example.net";
  given.region = "r-1";
  given.credentials_file = file("option-credentials", "access_key OPTFILE\nsecret_key OPTSECRET\n");
  ASSERT_EQ(0, s3_settings_resolve(given, &s, &error)) << error;
  EXPECT_EQ("https://store.example.net", s.endpoint);
  EXPECT_EQ("r-1", s.region);
  EXPECT_EQ("OPTFILE", s.access_key);
  EXPECT_EQ("OPTSECRET", s.secret_key);
}

TEST_F(S3SettingsSources, BadValuesAreRefusedWithoutTheSecret) {
  S3Settings s;
  std::string error;
  S3Options given;
  given.endpoint = "http://127.0.0.1:9000/bucket";
  os_setenv("ZELK_S3_ACCESS_KEY", "ZKEY");
  os_setenv("ZELK_S3_SECRET_KEY", "ZSECRET");
  EXPECT_EQ(-1, s3_settings_resolve(given, &s, &error));
  EXPECT_NE(std::string::npos, error.find("http[s]://HOST[:PORT]"));
  given.endpoint = "http://127.0.0.1:9000";
  given.region = "us east";
  EXPECT_EQ(-1, s3_settings_resolve(given, &s, &error));
  given.region = "";
  os_setenv("ZELK_S3_SECRET_KEY", "Z SECRET");
  EXPECT_EQ(-1, s3_settings_resolve(given, &s, &error));
  EXPECT_EQ(std::string::npos, error.find("SECRET")) << error;
  os_setenv("ZELK_S3_SECRET_KEY", nullptr);
  EXPECT_EQ(-1, s3_settings_resolve(given, &s, &error));  // an access key alone
  given.credentials_file = folder + "/none";
  EXPECT_EQ(-1, s3_settings_resolve(given, &s, &error));
}

}  // namespace
