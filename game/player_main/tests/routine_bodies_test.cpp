// The player main state machine's routines as bodies, every one of them:
// each has its record in the game's dispatch table with the one body for
// 16-bit registers and nothing else; its plain-named dispatcher hands any
// other register width wholly to the interpreter and ends the process when a
// non-zero result would leak past it; and a body that finds the frame
// deadline already reached on entry yields with its own address before it
// records anything or touches the machine.
//
// The routine list is the subsystem folder's whole generated list, so every
// routine that a listing of this folder declares is covered here as soon as
// it is written. The folder's listings are read too: no routine of the
// subsystem changes the register widths.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/player_main/player_main_buddy_mount.bodies.h"
#include "game/player_main/player_main_contact.bodies.h"
#include "game/player_main/player_main_embedded.bodies.h"
#include "game/player_main/player_main_exchange.bodies.h"
#include "game/player_main/player_main_fall_out.bodies.h"
#include "game/player_main/player_main_following.bodies.h"
#include "game/player_main/player_main_ground_push.bodies.h"
#include "game/player_main/player_main_hit_events.bodies.h"
#include "game/player_main/player_main_homing.bodies.h"
#include "game/player_main/player_main_leave_buddy.bodies.h"
#include "game/player_main/player_main_mains.bodies.h"
#include "game/player_main/player_main_physics_chain.bodies.h"
#include "game/player_main/player_main_shared_states.bodies.h"
#include "game/player_main/player_main_short_states.bodies.h"
#include "game/player_main/player_main_stall_watch.bodies.h"
#include "game/player_main/player_main_state_requests.bodies.h"
#include "game/player_main/player_main_terrain_a_chain.bodies.h"
#include "game/player_main/player_main_timers.bodies.h"
#include "game/player_main/player_main_trail_playback.bodies.h"
#include "game/player_main/player_main_trail_record.bodies.h"
#include "game/player_main/player_main_trail_reset.bodies.h"
#include "game/player_main/player_main_trail_turn.bodies.h"
#include "game/player_main/player_main_walk_to_target.bodies.h"
#include "game/tests/listed_routines.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "testsupport/body_checks.h"
#include "testsupport/test_env.h"

namespace {

#define QEL_ROUTINE QEL_TEST_LISTED_ROUTINE
const qel_test::ListedRoutine kListed[] = {
#include "game/player_main/folder_routines.inc"
};
#undef QEL_ROUTINE

// The statements of a listing that change or set the register widths: REP,
// SEP, PLP and XCE, and a width note other than M0X0. Comments, directives
// and quoted reasons are not statements; labels, given addresses and notes
// stand around the mnemonic. Each finding is "line N: text".
std::vector<std::string> width_changes(std::istream& in) {
  std::vector<std::string> found;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string code;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      else if (!quoted && line.compare(i, 2, "//") == 0) break;
      else if (!quoted) code += line[i];
    }
    std::istringstream statements(code);
    std::string statement;
    while (std::getline(statements, statement, ';')) {
      std::istringstream words(statement);
      std::string word;
      bool first = true;
      while (words >> word) {
        if (first && word[0] == '.') break;  // a directive
        if (word.rfind("@flags=", 0) == 0 && word != "@flags=M0X0")
          found.push_back("line " + std::to_string(number) + ": " + word);
        if (word[0] == '@' || word.back() == ':' || (word[0] == '$' && word.find(':') != std::string::npos)) continue;
        if (first) {
          std::string mnemonic;
          for (const char c : word) mnemonic += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          if (mnemonic == "REP" || mnemonic == "SEP" || mnemonic == "PLP" || mnemonic == "XCE")
            found.push_back("line " + std::to_string(number) + ": " + mnemonic);
        }
        first = false;
      }
    }
  }
  return found;
}

// The reader finds what it is meant to find, wherever the listing notation
// puts it, and nothing in comments, directives or reasons.
TEST(PlayerListingWidths, ReaderFindsWidthChangesInEveryPlaceOfTheNotation) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"LDA #$0001; STA $84; RTL\n", {}},
      {"sep #$20\n", {"line 1: SEP"}},
      {"$BF:84A6 STZ $84; REP #$30\n", {"line 1: REP"}},
      {"loop: PLP\nRTS\n", {"line 1: PLP"}},
      {"CLC\n  XCE // to native\n", {"line 2: XCE"}},
      {"JSL $81:8000 @flags=M1X0\n", {"line 1: @flags=M1X0"}},
      {"JSL $81:8000 @flags=M0X0\n", {}},
      {"// SEP #$20 would be wrong here\n.recon \"no SEP; no PLP\"\nLDA $10 @recon=\"as in the SEP case\"\n", {}},
      {".routine SEP $BF:9000 M0X0\nLDX $82; SEP #$10; TXY\n", {"line 2: SEP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::istringstream in(c.text);
    EXPECT_EQ(width_changes(in), c.found);
  }
}

// Every routine of the subsystem runs with 16-bit accumulator and index
// registers from entry to exit: no listing of the folder holds an
// instruction or a note that changes them.
TEST(PlayerListingWidths, NoListingOfTheFolderChangesTheWidths) {
  const std::filesystem::path folder = std::filesystem::path(QEL1_SOURCE_DIR) / "game" / "player_main";
  ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".lst") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path());
    ASSERT_TRUE(in.good());
    EXPECT_EQ(width_changes(in), std::vector<std::string>{});
  }
}

class PlayerRoutineBodies : public ::testing::Test {
 protected:
  void SetUp() override { qel_test::reset_runtime(); }
};

TEST_F(PlayerRoutineBodies, EveryRoutineHasItsRecordWithOnlyItsWideBody) {
  qel_test::for_each_listed(kListed, qel_test::expect_only_wide_body_record);
}

// With an 8-bit accumulator or 8-bit index registers the dispatcher runs the
// routine from its first instruction in the interpreter: the image's code at
// the entry (here the counting stand-in, which the body knows nothing of)
// runs once, instruction by instruction, and returns to the caller.
TEST_F(PlayerRoutineBodies, DispatcherHandsNarrowWidthsWhollyToTheInterpreter) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_dispatcher_interprets_narrow_widths(r.dispatcher, r.address);
  });
}

// The frame deadline already reached at the body's first test: the body
// yields with the routine's own address, so that the frame resumes at its
// entry. It leaves no stack level, makes no entry record (the entry S of its
// level keeps what was there), drops a pending tail-call context, runs no
// cycles and changes no register and no byte of work RAM.
TEST_F(PlayerRoutineBodies, DeadlineReachedOnEntryYieldsAtTheRoutineBeforeAnything) {
  for (const qel_test::ListedRoutine& r : kListed) {
    SCOPED_TRACE(r.name);
    qel_test::reset_runtime();
    qel_test::native_cpu();
    g_cpu.a = 0x1357;
    g_cpu.x = 0x0004;
    g_cpu.y = 0x0002;
    g_cpu.d = 0x0000;
    g_cpu.db = 0x80;
    g_cpu.pb = static_cast<uint8_t>(r.address >> 16);
    g_cpu.s = 0x01FF;
    g_ram[0x01FF] = 0xBF;  // a JSL from $BF:8010 pushed $BF:8013 - 1
    g_ram[0x01FE] = 0x80;
    g_ram[0x01FD] = 0x12;
    g_cpu.s = 0x01FC;
    g_cpu.call_kind = kCallKindJsl;
    g_cpu.master_clock = 5000;
    g_cpu.cycles = 600;
    lle_scheduler_count = 1;
    lle_bounce_depth = 1;
    interp_bridge_set_master_deadline(4000);
    g_cpu_entry_s[0] = 0xBEEF;
    cpu_tailcall_inherit_return_context(0x01F0, kCallKindJsr);
    const CpuState before = g_cpu;
    std::vector<uint8_t> ram(g_ram, g_ram + 0x20000);

    EXPECT_EQ(r.row.bodies[0](&g_cpu), kYieldUnwind);
    EXPECT_EQ(lle_yield_pending, 1);
    EXPECT_EQ(lle_yield_resume_pc, r.address);
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_EQ(g_cpu_entry_s[0], 0xBEEF);
    EXPECT_EQ(cpu_take_tailcall_return_context(nullptr, nullptr), 0);
    EXPECT_EQ(g_cpu.a, before.a);
    EXPECT_EQ(g_cpu.x, before.x);
    EXPECT_EQ(g_cpu.y, before.y);
    EXPECT_EQ(g_cpu.s, before.s);
    EXPECT_EQ(g_cpu.d, before.d);
    EXPECT_EQ(g_cpu.db, before.db);
    EXPECT_EQ(g_cpu.pb, before.pb);
    EXPECT_EQ(g_cpu.call_kind, before.call_kind);
    EXPECT_EQ(g_cpu.cycles, before.cycles);
    EXPECT_EQ(g_cpu.master_clock, before.master_clock);
    EXPECT_EQ(std::memcmp(ram.data(), g_ram, ram.size()), 0);
  }
}

// Any result other than 0 reaching a plain-named dispatcher ends the process
// with the message naming the routine; here the yield of a body that finds
// the deadline reached on entry.
TEST_F(PlayerRoutineBodies, LeakedResultEndsTheProcessNamingTheRoutine) {
  qel_test::for_each_listed(kListed, [](const qel_test::ListedRoutine& r) {
    qel_test::expect_leaked_yield_ends_the_process(r.dispatcher, r.address, r.name);
  });
}

}  // namespace
