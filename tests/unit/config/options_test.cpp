#include "config/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tidewell::config {
namespace {

using Kind = ParseOutcome::Kind;

ParseOutcome Parse(const std::vector<std::string_view>& args) { return ParseOptions(args); }

Options Want(std::string config, std::string dataDir, std::string addr, bool version = false) {
  Options o;
  o.config = std::move(config);
  o.dataDir = std::move(dataDir);
  o.addr = std::move(addr);
  o.version = version;
  return o;
}

TEST(ParseOptionsTest, AcceptedForms) {
  struct Case {
    std::string name;
    std::vector<std::string_view> args;
    Options want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, Want("", "", "")},
      {"single dash, next arg", {"-config", "c.yaml"}, Want("c.yaml", "", "")},
      {"double dash, next arg", {"--data-dir", "/d"}, Want("", "/d", "")},
      {"equals", {"-addr=:9000"}, Want("", "", ":9000")},
      {"double dash equals", {"--addr=127.0.0.1:1"}, Want("", "", "127.0.0.1:1")},
      {"empty value after equals", {"-config="}, Want("", "", "")},
      {"value that looks like an option", {"-config", "-x"}, Want("-x", "", "")},
      {"value keeps later equals", {"-config=a=b"}, Want("a=b", "", "")},
      {"last one wins", {"-addr", ":1", "-addr", ":2"}, Want("", "", ":2")},
      {"version flag", {"-version"}, Want("", "", "", true)},
      {"version with double dash", {"--version"}, Want("", "", "", true)},
      {"version=false", {"-version=false"}, Want("", "", "")},
      {"version=1", {"-version=1"}, Want("", "", "", true)},
      {"version beside others",
       {"-version", "-config", "/nope/c.yaml", "--data-dir=/nope"},
       Want("/nope/c.yaml", "/nope", "", true)},
      {"stops at first non-option", {"-addr", ":1", "serve", "-bogus"}, Want("", "", ":1")},
      {"stops at --", {"--", "-bogus"}, Want("", "", "")},
      {"lone dash is not an option", {"-", "-bogus"}, Want("", "", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParseOutcome out = Parse(c.args);
    ASSERT_EQ(out.kind, Kind::kRun) << out.problem;
    EXPECT_EQ(out.options.config, c.want.config);
    EXPECT_EQ(out.options.dataDir, c.want.dataDir);
    EXPECT_EQ(out.options.addr, c.want.addr);
    EXPECT_EQ(out.options.version, c.want.version);
  }
}

TEST(ParseOptionsTest, Help) {
  for (const auto& args : std::vector<std::vector<std::string_view>>{
           {"-h"}, {"-help"}, {"--help"}, {"--h"}, {"-addr", ":1", "-help"}}) {
    EXPECT_EQ(Parse(args).kind, Kind::kHelp) << args.front();
  }
}

TEST(ParseOptionsTest, Problems) {
  struct Case {
    std::vector<std::string_view> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {{"-bogus"}, "option provided but not defined: -bogus"},
      {{"--bogus=1"}, "option provided but not defined: -bogus"},
      {{"-addr", ":1", "-Config", "x"}, "option provided but not defined: -Config"},
      {{"-config"}, "option needs an argument: -config"},
      {{"-addr", ":1", "--data-dir"}, "option needs an argument: -data-dir"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version"},
      {{"---addr"}, "bad option syntax: ---addr"},
      {{"-=x"}, "bad option syntax: -=x"},
  };
  for (const auto& c : cases) {
    ParseOutcome out = Parse(c.args);
    EXPECT_EQ(out.kind, Kind::kError) << c.problem;
    EXPECT_EQ(out.problem, c.problem);
  }
}

TEST(UsageTest, NamesEveryOptionWithItsHelp) {
  std::string usage = Usage("tidewell");
  for (std::string_view part :
       {"-config", "Path to config.yaml", "-data-dir", "Data directory", "-addr",
        "HTTP listen address", "-version", "Print version", "-help"}) {
    EXPECT_THAT(usage, ::testing::HasSubstr(std::string(part)));
  }
  EXPECT_EQ(usage.back(), '\n');
}

}  // namespace
}  // namespace tidewell::config
