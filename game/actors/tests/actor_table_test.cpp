// The actor table: its layout in work RAM (51 word arrays end to end, seven
// of them long enough for the light slots), every field reachable by a
// template's field store at base + slot, and runs in which only some of the
// actor routines have bodies (the rest interpreted) ending as the runs with
// all bodies and with none.
#include "game/actors/tests/actors_fixture.h"

namespace {

using namespace actors_test;

// The field table's names in its order, and which arrays are long (58
// entries: X 0-114) rather than short (26 entries: X 0-50).
struct FieldName {
  uint16_t base;
  bool long_array;
};
const FieldName kFields[51] = {
    {wram::Sprite_OamZ, false},        {wram::Sprite_DrawOrder, false},     {wram::Sprite_DisplayedPose, false},
    {wram::Sprite_XPos, true},         {wram::Sprite_CurrentOamZ, false},   {wram::Sprite_YPos, true},
    {wram::Sprite_GroundY, false},     {wram::Sprite_OamAttr, true},        {wram::Sprite_DrawnPose, false},
    {wram::Sprite_Pose, false},        {wram::Sprite_Type, true},           {wram::Sprite_XSub, false},
    {wram::Sprite_Var0DED, false},     {wram::Sprite_YSub, false},          {wram::Sprite_Var0E55, false},
    {wram::Sprite_XSpeed, false},      {wram::Sprite_Var0EBD, false},       {wram::Sprite_YSpeed, false},
    {wram::Sprite_TargetXSpeed, false}, {wram::Sprite_Var0F59, false},      {wram::Sprite_Var0F8D, false},
    {wram::Sprite_Var0FC1, false},     {wram::Sprite_Var0FF5, false},       {wram::Sprite_State, true},
    {wram::Sprite_Var109D, false},     {wram::Sprite_Animation, false},     {wram::Sprite_AnimTimer, false},
    {wram::Sprite_AnimSpeed, false},   {wram::Sprite_AnimScript, false},    {wram::Sprite_Var11A1, false},
    {wram::Sprite_Var11D5, false},     {wram::Sprite_Var1209, false},       {wram::Sprite_Var123D, false},
    {wram::Sprite_Var1271, false},     {wram::Sprite_ContactFlags, false},  {wram::Sprite_Var12D9, false},
    {wram::Sprite_Var130D, false},     {wram::Sprite_Var1341, false},       {wram::Sprite_Var1375, true},
    {wram::Sprite_Var13E9, true},      {wram::Sprite_Var145D, false},       {wram::Sprite_Var1491, false},
    {wram::Sprite_Var14C5, false},     {wram::Sprite_Var14F9, false},       {wram::Sprite_Var152D, false},
    {wram::Sprite_Var1561, false},     {wram::Sprite_HitEvent, false},      {wram::Sprite_Var15C9, false},
    {wram::Sprite_Source, false},      {wram::Sprite_SurfaceGap, false},    {wram::Sprite_SavedType, false},
};

// The arrays lie end to end from $0A7D in the table's order, 52 or 116
// bytes each, and end at $1699; the host's list of array addresses is the
// same list.
TEST(ActorTable, ArraysLieEndToEndInTheTablesOrder) {
  uint16_t at = 0x0A7D;
  int long_arrays = 0;
  for (int i = 0; i < 51; ++i) {
    EXPECT_EQ(kFields[i].base, at) << i;
    EXPECT_EQ(wram::kSpriteSlotFieldBases[i], at) << i;
    at = static_cast<uint16_t>(at + (kFields[i].long_array ? 116 : 52));
    long_arrays += kFields[i].long_array;
  }
  EXPECT_EQ(at, 0x1699);
  EXPECT_EQ(long_arrays, 7);
}

// One template stores a distinct value into every field of the new actor;
// each lands at base + slot, for a low and a high full slot, and nothing
// else of the table changes. On a light slot the seven long arrays take
// their stores at base + slot.
TEST(ActorTable, EveryFieldIsReachedByItsBasePlusTheSlotOffset) {
  for (const uint16_t slot : {6, 50, 52, 114}) {
    SCOPED_TRACE(slot);
    const bool light = slot >= wram::kSpriteLightSlotFirst;
    Template t(0x9000);
    for (const FieldName& f : kFields) {
      if (!light || f.long_array) t.store(f.base, static_cast<uint16_t>(f.base ^ 0x5A5A));
    }
    t.end();
    const MachineOutcome o = run_against_interpreter([&t](DiffHarness& h) { t.place(h); },
                                                     [slot](CpuState& c) {
                                                       set16(wram::Sprite_NewSlot, slot);
                                                       c.y = 0x9000;
                                                     },
                                                     kSpawnInSlot, {.call_kind = kCallKindJsl});
    std::vector<uint8_t> expected(0x1699 - 0x0A7D, 0);
    const auto put = [&expected](uint16_t address, uint16_t v) {
      expected[address - 0x0A7D] = static_cast<uint8_t>(v);
      expected[address + 1 - 0x0A7D] = static_cast<uint8_t>(v >> 8);
    };
    for (const FieldName& f : kFields) {
      if (!light || f.long_array) put(static_cast<uint16_t>(f.base + slot), static_cast<uint16_t>(f.base ^ 0x5A5A));
    }
    // (The entry point's four clears ran before the stores; on a light slot
    // they hit words of the next arrays, which hold 0 here anyway.)
    const std::vector<uint8_t> actual(o.wram.begin() + 0x0A7D, o.wram.begin() + 0x1699);
    EXPECT_EQ(actual, expected);
  }
}

// Routines without a body run in the interpreter: the same spawn with
// bodies for only some of the actor routines ends as with all of them and
// as with none.
TEST(ActorTable, RoutinesWithoutBodiesKeepRunningInTheInterpreter) {
  Template sub(0x9100);
  sub.command(kPalette, {0x8A40}).command(kAnim, {0x0009}).end();
  Template t(0x9000);
  t.store(wram::Sprite_Type, 0x0021).command(kSub, {sub.address()}).command(kPrio2).command(kCall, {0x9F00}).end();
  const auto prepare = [&](DiffHarness& h) {
    t.place(h);
    sub.place(h);
  };
  const auto start = [](CpuState& c) {
    qel_test::clear_live_log();
    set_field(wram::Sprite_Type, 2, 1);
    set_field(wram::Sprite_Type, 4, 2);
    c.y = 0x9000;
  };
  struct Share {
    const char* what;
    std::function<bool(uint32_t)> has_body;
  };
  const Share shares[] = {
      {"the bank $B5 routines only", [](uint32_t a) { return (a >> 16) == 0xB5; }},
      {"the bank $BD routines only", [](uint32_t a) { return (a >> 16) == 0xBD; }},
      {"the interpreter's loop and the entry points", [](uint32_t a) { return a < 0xB580B0 && (a >> 16) == 0xB5; }},
      {"every other routine", [](uint32_t a) { return (a & 0x4) != 0; }},
  };
  for (const Share& s : shares) {
    SCOPED_TRACE(s.what);
    DiffHarness partial;
    place_actor_code(partial);
    prepare(partial);
    for (const qel_test::RoutineRow& r : kActorRoutines) {
      if (s.has_body(r.address)) partial.add_routine(r.address, r.bodies[0]);
    }
    const MachineOutcome o =
        run_against_interpreter(prepare, start, kSpawnLow, {.call_kind = kCallKindJsl}, &partial);
    DiffHarness all;
    place_actor_code(all);
    prepare(all);
    add_actor_routines(all);
    all.on_start(start);
    EXPECT_EQ(qel_test::outcome_diff(all.run(kSpawnLow, {.call_kind = kCallKindJsl}), o), "");
    EXPECT_EQ(field(o, wram::Sprite_Type, 6), 0x0021);
    EXPECT_EQ(field(o, wram::Sprite_OamAttr, 6) & 0x3E00, 0x2000);
  }
}

}  // namespace
