/*
 * Checks detection of other local web stacks. probe_other_stacks receives each target's known
 * stack table, a list of running process names and a file-exists callback. For every stack it
 * reports whether its launcher exists at a known place and whether its process is running. Results
 * come in table order, and the found path is set only when the stack is installed.
 */
#include "services/other_stacks.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "tests/support/json_text.hpp"

namespace velnar {
namespace {

std::vector<OtherServer> probe(platform::Target target, const std::set<std::string>& files,
                               const std::vector<std::string>& processes) {
  // Files are seen only through this callback, so each case lists exactly which paths exist and no
  // disk is read.
  return probe_other_stacks(known_stacks(target), processes,
                            [&](const std::string& path) { return files.contains(path); });
}

TEST(OtherStacks, WindowsInstallPlacesAndProcessNames) {
  using W = platform::Target;
  struct Case {
    const char* what;
    std::set<std::string> files;
    std::vector<std::string> processes;
    std::vector<OtherServer> found;
  };
  // Process names must match exactly, case included. The first existing install place in the table
  // wins. A stack that is only running reports no path.
  const std::vector<Case> cases = {
      {"nothing", {}, {"explorer.exe", "nginx.exe"}, {}},
      {"WampServer in C:\\wamp, not running",
       {"C:\\wamp\\wampmanager.exe"},
       {},
       {{"wamp", true, false, "C:\\wamp\\wampmanager.exe"}}},
      {"wamp64 is tried first",
       {"C:\\wamp\\wampmanager.exe", "C:\\wamp64\\wampmanager.exe"},
       {"wampmanager.exe"},
       {{"wamp", true, true, "C:\\wamp64\\wampmanager.exe"}}},
      {"Laragon running from elsewhere", {}, {"laragon.exe"}, {{"laragon", false, true, {}}}},
      {"names compare with case", {}, {"Laragon.exe", "XAMPP-CONTROL.EXE"}, {}},
      {"all three, in table order",
       {"C:\\laragon\\laragon.exe", "C:\\xampp\\xampp-control.exe"},
       {"wampmanager.exe"},
       {{"wamp", false, true, {}},
        {"xampp", true, false, "C:\\xampp\\xampp-control.exe"},
        {"laragon", true, false, "C:\\laragon\\laragon.exe"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe(W::Windows, c.files, c.processes), c.found) << c.what;
  }
}

TEST(OtherStacks, OnLinuxOnlyXamppExists) {
  using L = platform::Target;
  EXPECT_EQ(probe(L::Linux, {"/opt/lampp/manager-linux-x64.run"}, {}),
            (std::vector<OtherServer>{{"xampp", true, false, "/opt/lampp/manager-linux-x64.run"}}));
  // Found only as a running process: installed is false and the path is empty.
  EXPECT_EQ(probe(L::Linux, {}, {"manager-linux-x64.run"}),
            (std::vector<OtherServer>{{"xampp", false, true, {}}}));
  // The Windows programs mean nothing here, by place or by name.
  EXPECT_TRUE(probe(L::Linux, {"C:\\wamp64\\wampmanager.exe", "C:\\laragon\\laragon.exe"},
                    {"wampmanager.exe", "laragon.exe", "xampp-control.exe", ""})
                  .empty());
}

TEST(OtherStacks, Json) {
  // Keys come out in the order id, installed, running, path, and an absent path serializes as
  // null.
  EXPECT_EQ(
      test::dump_json(serialize_other_server({"wamp", true, false, "C:\\wamp\\wampmanager.exe"})),
      R"({"id":"wamp","installed":true,"running":false,"path":"C:\\wamp\\wampmanager.exe"})");
  EXPECT_EQ(test::dump_json(serialize_other_server({"laragon", false, true, {}})),
            R"({"id":"laragon","installed":false,"running":true,"path":null})");
}

}  // namespace
}  // namespace velnar
