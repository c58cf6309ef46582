// The Elevation errors the user reads for each way the start with administrator rights fails, in
// the Windows words and in the Linux ones.

#include "app/elevation.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velnar {
namespace {

using platform::ElevationFailure;
using platform::Target;
using Kind = ElevationFailure::Kind;

TEST(ElevationRequester, WhoeverLentTheRights) {
  const auto env_of = [](std::map<std::string, std::string> values) -> EnvLookup {
    return [values](const char* name) -> std::optional<std::string> {
      const auto it = values.find(name);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(elevation_requester(env_of({{"PKEXEC_UID", "1000"}, {"SUDO_UID", "7"}}), 0), 1000u);
  EXPECT_EQ(elevation_requester(env_of({{"SUDO_UID", "7"}}), 0), 7u);
  EXPECT_EQ(elevation_requester(env_of({{"SUDO_UID", "7"}}), 1001), 1001u);  // set-user-id start
  EXPECT_EQ(elevation_requester(env_of({{"PKEXEC_UID", "x"}}), 0), 0u);      // root itself
}

TEST(ElevationError, Texts) {
  struct Case {
    ElevationFailure failure;
    Target target;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{Kind::Refused, 0}, Target::Windows, "yönetici izni verilmedi"},
      {{Kind::Refused, 0}, Target::Linux, "yönetici izni verilmedi"},
      {{Kind::StartFailed, 2},
       Target::Windows,
       "yükseltilmiş işlem başlatılamadı (Windows hata kodu 2)"},
      {{Kind::StartFailed, 13}, Target::Linux, "yükseltilmiş işlem başlatılamadı (hata kodu 13)"},
      {{Kind::NoHandle, 0}, Target::Windows, "yükseltilmiş işlem tanıtıcısı alınamadı"},
      {{Kind::TimedOut, 0}, Target::Windows, "yükseltilmiş işlem zamanında bitmedi"},
      {{Kind::TimedOut, 0}, Target::Linux, "yükseltilmiş işlem zamanında bitmedi"},
      {{Kind::ExitUnreadable, 0}, Target::Windows, "yükseltilmiş işlemin sonucu okunamadı"},
      {{Kind::NoPkexec, 0}, Target::Linux, "yükseltilmiş işlem başlatılamadı (pkexec bulunamadı)"},
      {{Kind::PkexecFailed, 127},
       Target::Linux,
       "yükseltilmiş işlem başlatılamadı (pkexec çıkış kodu 127)"},
  };
  for (const Case& c : cases) {
    const AppError error = elevation_error(c.failure, c.target);
    EXPECT_EQ(error.code(), "elevation");
    EXPECT_EQ(error.message(), c.text);
  }
}

}  // namespace
}  // namespace velnar
