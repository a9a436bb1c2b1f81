// The stand-ins of the sound command handshake (game/tests/sound_command.h)
// against the handshake itself, run with the scripted sound CPU: from the
// same entry each leaves the same registers, flags, data bank and token.
#include <ostream>
#include <vector>

#include "game/sound_driver/tests/sound_fixture.h"
#include "game/tests/sound_command.h"
#include "game/wram.h"
#include "testsupport/game_fixture.h"

namespace {

using namespace sound_test;

struct Entry {
  bool narrow;
  uint8_t token;
  uint16_t a, x, y;
  uint8_t db;
};

// What the caller gets back.
struct Left {
  uint16_t a, x, y, s, d;
  uint8_t db, n, v, m, xf, dflag, i, z, c, token;
  bool operator==(const Left&) const = default;
};
void PrintTo(const Left& l, std::ostream* os) {
  *os << std::hex << "A=" << l.a << " X=" << l.x << " Y=" << l.y << " S=" << l.s << " D=" << l.d
      << " DB=" << int(l.db) << " nvmxdizc=" << int(l.n) << int(l.v) << int(l.m) << int(l.xf) << int(l.dflag)
      << int(l.i) << int(l.z) << int(l.c) << " token=" << int(l.token);
}
Left left(const MachineOutcome& o) {
  return {o.a,      o.x,      o.y,      o.s,      o.d,      o.db,     o.flag_n, o.flag_v,
          o.flag_m, o.flag_x, o.flag_d, o.flag_i, o.flag_z, o.flag_c, o.wram[wram::Sound_CommandToken]};
}

// The entry: the token in DP $00 (the sound CPU echoing it), the flags the
// other way from what the token's forming leaves (Z set, N the old token's
// bit 7, carry and overflow set), so a stand-in that does not restore P, or
// restores only part of it, differs.
void enter(DiffHarness& h, const Entry& e) {
  h.on_start([e](CpuState& cpu) {
    PortResponder::install(e.token, 0xFF);
    g_ram[wram::Sound_CommandToken] = e.token;
    cpu.flag_m = e.narrow;
    cpu.flag_z = 1;
    cpu.flag_n = e.token >> 7;
    cpu.flag_c = 1;
    cpu.flag_v = 1;
    cpu_mirrors_to_p(&cpu);
    cpu.a = e.a;
    cpu.x = e.x;
    cpu.y = e.y;
    cpu.db = e.db;
  });
}

TEST(SoundCommandStandIns, LeaveWhatTheHandshakeLeaves) {
  const Entry entries[] = {
      {false, 0x29, 0x5A5A, 0x0651, 0x4321, 0x80}, {true, 0xA9, 0x5A5A, 0x00FE, 0x4321, 0xBF},
      {false, 0x80, 0x0000, 0x00FF, 0x8000, 0xB9}, {true, 0x00, 0xFFFF, 0x072F, 0x0000, 0x7E},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(testing::Message() << "m=" << e.narrow << " token $" << std::hex << int(e.token));
    qel_test::reset_runtime();
    DiffHarness real;
    real.place(qel_listing::sound_driver_command);
    add_sound_routines(real);
    enter(real, e);
    const Left want = left(run_both_with_ports(real, qel_test::kSoundCommandEntry, {.call_kind = kCallKindJsl}));
    ASSERT_EQ(want.token, qel_test::next_sound_command_token(e.token));

    qel_test::reset_runtime();
    DiffHarness stub;
    qel_test::place_stubs(stub, {qel_test::sound_command_stub({qel_test::kLogX})});
    enter(stub, e);
    const MachineOutcome logged =
        qel_test::run_both(stub, qel_test::kSoundCommandEntry, {.call_kind = kCallKindJsl}, /*body_runs=*/false);
    EXPECT_EQ(left(logged), want) << "the stub";
    EXPECT_EQ(qel_test::read_calls(logged.wram),
              (std::vector<qel_test::Call>{{qel_test::kTagSoundCommand, {e.x}}}));

    qel_test::reset_runtime();
    DiffHarness native;
    native.place(qel_test::sound_command_stand_in_source());
    native.add_routine(qel_test::kSoundCommandEntry, qel_test::SoundCommandStandIn, nullptr,
                       qel_test::SoundCommandStandIn);
    enter(native, e);
    EXPECT_EQ(left(qel_test::run_both(native, qel_test::kSoundCommandEntry, {.call_kind = kCallKindJsl})), want)
        << "the body";
  }
}

}  // namespace
