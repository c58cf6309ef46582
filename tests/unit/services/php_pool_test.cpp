/*
 * Checks how a PHP version maps to its FastCGI pool: a settings key and a base port, a stored base
 * that overrides the computed one, and the relocation that keeps, moves or refuses a pool of four
 * consecutive ports. Relocation uses a probe built by FakeMachine. The probe answers whether any
 * port in a candidate list has a foreign listener, and which owners hold a port. Each case sets
 * the machine's blocked ports and then reads back what was asked.
 */
#include "services/php_pool.hpp"

#include <gtest/gtest.h>

#include <set>

namespace velnar {
namespace {

TEST(PoolPortsTest, KeyAndComputedBase) {
  // Major and minor each give one digit of the base, so 8.3 lands on 9830. 8.9, 8.10 and 8.12 all
  // give 9890, and 12.3 gives 9930, so numbers above 9 are held at 9 rather than spilling into the
  // next range. Missing or unreadable parts count as zero.
  const std::vector<std::tuple<std::string, std::string, std::uint16_t>> cases = {
      {"8.3.14", "php.pool.83", 9830},  {"8.2", "php.pool.82", 9820},
      {"8.4.1", "php.pool.84", 9840},   {"9.0.0", "php.pool.90", 9900},
      {"8.9.3", "php.pool.89", 9890},   {"8.12.1", "php.pool.812", 9890},
      {"8.10.1", "php.pool.810", 9890}, {"12.3", "php.pool.123", 9930},
      {"8", "php.pool.80", 9800},       {"not-a-version", "php.pool.00", 9800},
  };
  for (const auto& [version, key, base] : cases) {
    EXPECT_EQ(php_pool_key(version), key) << version;
    EXPECT_EQ(computed_pool_base(version), base) << version;
  }
}

TEST(PoolPortsTest, StoredBaseSetting) {
  // A stored value counts only if it is plain decimal digits, with at most one leading plus,
  // inside 9800–9999. Anything else falls back to 9830, computed from 8.3.14. That includes
  // spaces, a minus sign, an empty string or a value too large for the port type.
  const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> cases = {
      {std::nullopt, 9830}, {"9850", 9850},  {"+9850", 9850}, {"9800", 9800},  {"9999", 9999},
      {"9000", 9830},       {"10000", 9830}, {"9799", 9830},  {"abc", 9830},   {" 9850", 9830},
      {"9850 ", 9830},      {"-9850", 9830}, {"", 9830},      {"98 50", 9830}, {"99999999", 9830},
  };
  for (const auto& [stored, base] : cases) {
    EXPECT_EQ(
        php_pool_ports_from("8.3.14", stored),
        (PortList{base, std::uint16_t(base + 1), std::uint16_t(base + 2), std::uint16_t(base + 3)}))
        << stored.value_or("(none)");
  }
}

// The machine as the relocation sees it: ports held by foreign programs, and one owner list.
struct FakeMachine {
  // Ports a foreign program listens on; the probe answers true as soon as any asked port is in
  // here.
  std::set<std::uint16_t> foreign;
  std::vector<PortOwner> first_port_owners;
  // Every port list the probe was asked about, in order, so a case can count probes and see which
  // candidates were never tried.
  std::vector<std::vector<std::uint16_t>> asked;

  PortProbe probe() {
    return {[this](std::span<const std::uint16_t> ports) -> Result<bool> {
              asked.emplace_back(ports.begin(), ports.end());
              for (auto port : ports) {
                // Port 1 stands for an unreadable socket table, letting a case make the probe
                // itself fail.
                if (port == 1) return fail(AppError::internal("soket tablosu okunamadı: x"));
                if (foreign.contains(port)) return true;
              }
              return false;
            },
            [this](std::uint16_t) -> Result<std::vector<PortOwner>> { return first_port_owners; }};
  }
};

TEST(PoolRelocationTest, KeepsMovesOrFails) {
  {  // Clear ports stay.
    FakeMachine machine;
    const auto placement = place_php_pool(pool_ports(9830), {}, machine.probe());
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->ports, pool_ports(9830));
    EXPECT_EQ(placement->moved_to, std::nullopt);
  }
  {  // A foreign listener on 9831 and on 9802: the first clear candidate is 9810.
    // 9830–9833 is blocked by 9831, so candidates are tried from 9800 in steps of ten. 9800–9803
    // holds 9802, so 9810 is the first clear one.
    FakeMachine machine{{9831, 9802}, {}, {}};
    const auto placement = place_php_pool(pool_ports(9830), {}, machine.probe());
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->ports, pool_ports(9810));
    EXPECT_EQ(placement->moved_to, 9810);
  }
  {  // 8.9 and 8.12 share 9890: the second one moves past the first pool and a blocked 9800.
    // The pool's own 9890 overlaps the placed 9890 pool, 9800 is foreign and 9810 overlaps the
    // second placed pool, which leaves 9820.
    FakeMachine machine{{9800}, {}, {}};
    const PortList placed[] = {pool_ports(9890), pool_ports(9810)};
    const auto placement = place_php_pool(pool_ports(9890), placed, machine.probe());
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->moved_to, 9820);
    // Candidates that overlap a placed pool are never probed.
    for (const auto& ports : machine.asked)
      EXPECT_NE(ports.front(), 9810);
  }
  {  // Everything blocked: PortInUse for the pool's own first port, naming its first listener.
    FakeMachine machine;
    for (int port = 9800; port <= 9999; ++port)
      machine.foreign.insert(std::uint16_t(port));
    machine.first_port_owners = {{"httpd", std::nullopt, 4242, OwnerKind::Other},
                                 {"x", std::nullopt, 1, OwnerKind::Other}};
    const auto placement = place_php_pool(pool_ports(9850), {}, machine.probe());
    ASSERT_FALSE(placement);
    const auto* error = placement.error().get<err::PortInUse>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->port, 9850);
    EXPECT_EQ(error->owner, "httpd (PID 4242)");
    // One probe of 9850–9853 itself, then every base from 9800 to 9990 in steps of ten, twenty in
    // all.
    EXPECT_EQ(machine.asked.size(), 21u);  // its own ports, then the 20 candidates

    // Owner text comes from the first owner only. Without a name it is just the PID part, and with
    // no owners at all it is empty.
    machine.first_port_owners = {{std::nullopt, std::nullopt, 77, OwnerKind::Other}};
    EXPECT_EQ(
        place_php_pool(pool_ports(9850), {}, machine.probe()).error().get<err::PortInUse>()->owner,
        " (PID 77)");
    machine.first_port_owners = {};
    EXPECT_EQ(
        place_php_pool(pool_ports(9850), {}, machine.probe()).error().get<err::PortInUse>()->owner,
        "");
  }
  {  // A failing probe ends the placement with its error.
    FakeMachine machine{{9830}, {}, {}};
    // The first port probed is already 1, so the probe's error is returned before any candidate is
    // tried.
    const auto placement = place_php_pool(PortList{1, 2, 3, 4}, {}, machine.probe());
    ASSERT_FALSE(placement);
    EXPECT_EQ(placement.error().kind(), AppError::Kind::Internal);
  }
}

TEST(PoolRelocationTest, EventDetail) {
  // Version, a middle dot, then the first and last of the four ports joined by an en dash.
  EXPECT_EQ(pool_moved_detail("8.3.14", 9800), "PHP 8.3.14 \u00B7 9800\u20139803");
}

}  // namespace
}  // namespace velnar
