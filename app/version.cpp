#include "app/version.hpp"

namespace velnar {

std::string_view app_version() {
  return VELNAR_VERSION;
}

}  // namespace velnar
