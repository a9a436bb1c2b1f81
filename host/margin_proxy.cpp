// Margin proxies.
#include "host/margin_proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/diag_output.h"
#include "host/env_switch.h"
#include "host/le_bytes.h"
#include "host/ws_cells.h"
#include "host/ws_view.h"
#include "ppu/ppu.h"
#include "runtime/body_kit.h"
#include "runtime/cpu_memory.h"
#include "runtime/dma.h"
#include "runtime/interp_bridge.h"
#include "runtime/rtl.h"

using namespace qel1_cells;

// A candidate's position in this table is also its position in s_proxy.records and in the saved
// blob, so reordering rows would attach saved records to other actors. The first row reads: scene
// mode 2, level 3, entrance 10, placement 4 of kind 1 at X 1520, Y 175, template 0x9349, and the
// initialiser must leave type 0x26.
const Qel1MarginProxyCandidate kQel1MarginProxyCandidates[kQel1MarginProxyCandidateCount] = {
    {2, 3, 10, 4, 1, 1520, 175, 0x9349, 0x26},   {10, 88, 164, 2, 1, 384, 304, 0xB413, 0x4D},
    {10, 88, 164, 3, 1, 480, 272, 0x9055, 0x1F}, {10, 88, 164, 4, 1, 480, 448, 0xAE9F, 0x38},
    {10, 88, 164, 5, 1, 568, 511, 0xAEE1, 0x38}, {10, 88, 164, 6, 1, 568, 96, 0xCF09, 0x38},
    {10, 88, 164, 7, 1, 576, 168, 0xBD45, 0x4F}, {6, 106, 217, 2, 1, 52680, 156, 0x94ED, 0x05},
};

namespace {

// Field indexes in kQel1ProxyActorTables.
enum Field : int {
  kFieldCurrentOamZ = 0,  // $0A7D
  kFieldDrawOrder = 1,    // $0AB1
  kFieldDisplayedPose = 2,
  kFieldX = 3,
  kFieldOamZ = 4,         // $0B8D
  kFieldY = 5,
  kField0C35 = 6,
  kFieldOamAttr = 7,      // $0C69
  kField0CDD = 8,
  kFieldPose = 9,         // $0D11
  kFieldType = 10,        // $0D45
  kFieldState = 23,       // $1029
  kFieldAnimation = 26,   // $1105
  kFieldSource = 48,      // $15FD
};
// These tie the hand-written indexes to the named WRAM arrays, so a change in the order of the
// shared table stops the build instead of making the proxies read a wrong field.
static_assert(kQel1ProxyActorTables[kFieldType] == wram::Sprite_Type);
static_assert(kQel1ProxyActorTables[kFieldX] == wram::Sprite_XPos);
static_assert(kQel1ProxyActorTables[kFieldY] == wram::Sprite_YPos);
static_assert(kQel1ProxyActorTables[kFieldDrawOrder] == wram::Sprite_DrawOrder);
static_assert(kQel1ProxyActorTables[kField0C35] == wram::Sprite_GroundY);
static_assert(kQel1ProxyActorTables[kFieldSource] == wram::Sprite_Source);
static_assert(kQel1ProxyActorTables[kFieldState] == wram::Sprite_State);
static_assert(kQel1ProxyActorTables[kFieldAnimation] == 0x1105);

// Goes into the work slot's Sprite_GroundY before the spawn template runs; apart from it, the
// source and the position, every field starts at zero.
constexpr uint16_t kInitialField0C35 = 236;
constexpr uint32_t kSpawnTemplateRoutine = 0xB58052;  // runs the template at Y for the slot in DP $86
constexpr uint32_t kTypeDispatchRoutine = 0xBF8087;   // runs the main routine of type A for DP $82

// "MPX1" blob layout.
constexpr uint8_t kBlobHeader[16] = {'M', 'P', 'X', '1', 1, 0, 0, 0, 0x98, 0x03, 0, 0, 8, 0, 0, 0};
// Byte offsets after the 16-byte header: four 16-bit words for the scene and its valid flag, then
// the records. The total is 24 + 8 * 112 = 920 bytes.
constexpr size_t kBlobMode = 16;
constexpr size_t kBlobLevel = 18;
constexpr size_t kBlobEntrance = 20;
constexpr size_t kBlobSceneValid = 22;
constexpr size_t kBlobRecords = 24;
static_assert(kBlobRecords + kQel1MarginProxyCandidateCount * sizeof(Qel1MarginProxyRecord) ==
              kQel1MarginProxyBlobSize);

// The records live as long as the scene does, while the restore entries count only between the
// begin and the end of a render bracket. The DMA copy belongs to the speculative run under way.
struct ProxyState {
  uint8_t injected;
  uint8_t scene_valid;
  Scene scene;
  uint32_t entry_count;
  uint8_t dma[sizeof(Dma)];
  Qel1MarginProxyRecord records[kQel1MarginProxyCandidateCount];
  Qel1ProxyRestoreEntry restore[kQel1ProxyRestoreMax];
};
ProxyState s_proxy;

// One static set of snapshots, so only one transaction can be open at a time. Being static, the
// copies outlive a run left by the watchdog's jump and can still be put back in the next frame.
uint8_t s_transaction_wram[kWramSize];
Ppu s_transaction_ppu;

// Both switches start at -1, meaning not read yet; after the first use the environment is not
// looked at again.
int8_t s_proxies_switch = -1;
int8_t s_render_switch = -1;
// First WRAM offset that the last run changed against the rules, or -1 for none. The next logged
// event consumes it, and -1 appears in the log as 4294967295.
int64_t s_unexpected_offset = -1;
// QEL1_MARGIN_PROXY_LOG: appended to, a line at a time.
Qel1DiagOutput s_log;
bool s_log_told = false;    // the first failed open was told
bool s_log_failed = false;  // a write failed: the log stays off

bool proxies_switch() { return qel1_env_is_one_cached("QEL1_MARGIN_PROXIES", &s_proxies_switch); }

// On unless exactly "0".
bool render_switch() {
  // Unset, empty or any text other than a lone "0" gives 1, so "00" leaves rendering on.
  if (s_render_switch < 0) {
    const char* v = getenv("QEL1_MARGIN_PROXY_RENDER");
    s_render_switch = v != nullptr && strcmp(v, "0") == 0 ? 0 : 1;
  }
  return s_render_switch != 0;
}

// ---- actor slots ----

uint16_t slot_field(uint16_t slot, int field) { return wram16(g_ram, kQel1ProxyActorTables[field] + slot); }

// A slot number is a byte offset into arrays of 16-bit words, so it is added to the table base
// without scaling.
void read_slot(uint16_t slot, uint16_t* fields) {
  for (int f = 0; f < kQel1ProxyActorTableCount; ++f) fields[f] = slot_field(slot, f);
}

void write_slot(uint16_t slot, const uint16_t* fields) {
  for (int f = 0; f < kQel1ProxyActorTableCount; ++f) set_wram16(g_ram, kQel1ProxyActorTables[f] + slot, fields[f]);
}

// Each field is a word, so two bytes per table belong to the slot: for the type array at $0D45 and
// slot 50 they are $0D77 and $0D78.
bool is_work_slot_byte(uint32_t offset) {
  for (uint16_t base : kQel1ProxyActorTables) {
    const uint32_t at = base + kQel1ProxyWorkSlot;
    if (offset == at || offset == at + 1) return true;
  }
  return false;
}

// WRAM a speculative run may leave changed: scratch and stack, two scratch
// bytes of the camera code, the level's bookkeeping area and the work slot.
bool wram_change_allowed(uint32_t offset) {
  // This decides only whether a run counts as clean. The allowed bytes are put back after the run
  // like all the others.
  return offset <= 0x01FF || (offset >= 0x08AB && offset <= 0x08AC) || (offset >= 0x170F && offset <= 0x1AF2) ||
         is_work_slot_byte(offset);
}

// ---- event log ----

// Appends one event line; the remembered unexpected WRAM offset goes with it.
void log_event(const char* event, int index, uint32_t actor_index, const char* reason) {
  // Taken and cleared before the log is looked at, so that an offset does not stick to a later,
  // unrelated event when no log is set.
  const int64_t unexpected = s_unexpected_offset;
  s_unexpected_offset = -1;
  if (!Qel1DiagOutputIsOpen(&s_log)) {
    const char* path = getenv("QEL1_MARGIN_PROXY_LOG");
    if (path == nullptr || path[0] == '\0' || s_log_failed) return;
    // While it cannot be opened, each event tries again and is dropped.
    std::string why;
    if (!Qel1DiagOutputOpen(&s_log, "[margin-proxy]", path, Qel1DiagOpenMode::kAppend, &why)) {
      if (!s_log_told) {
        fprintf(stderr,
                "[margin-proxy] cannot open %s (QEL1_MARGIN_PROXY_LOG): %s; events are dropped until it opens\n", path,
                why.c_str());
      }
      s_log_told = true;
      return;
    }
  }
  const Qel1MarginProxyCandidate& c = kQel1MarginProxyCandidates[index];
  // The values come from the host record, not from the actor slot. After a rejected run they are
  // therefore the fields from before that run, not the ones it produced.
  const uint16_t* p = s_proxy.records[index].fields;
  const uint16_t camera = wram16(g_ram, wram::Camera_X);
  s_log_failed = !Qel1DiagOutputPrintf(&s_log,
          "{\"schema\":\"qel1.margin-proxy.v1\",\"frame\":%d,\"event\":\"%s\",\"mode\":%u,\"level\":%u,"
          "\"entrance\":%u,\"source\":%u,\"id\":%u,\"actor_index\":%u,\"reason\":\"%s\","
          "\"unexpected_wram_offset\":%u,\"candidate_x\":%u,\"candidate_y\":%u,\"layer_x\":%u,\"proxy_x\":%u,"
          "\"proxy_y\":%u,\"proxy_screen_x\":%d,\"proxy_current_oam_z\":%u,\"proxy_draw_order\":%u,"
          "\"proxy_displayed_pose\":%u,\"proxy_oam_z\":%u,\"proxy_table_0c35\":%u,\"proxy_yxppccct\":%u,"
          "\"proxy_table_0cdd\":%u,\"proxy_current_pose\":%u,\"proxy_sprite_id\":%u,\"proxy_state\":%u,"
          "\"proxy_animation\":%u,\"global_oam_index\":%u}\n",
          static_cast<int32_t>(vexa_frame_counter), event, c.mode, c.level, c.entrance, c.source, c.id, actor_index,
          reason, static_cast<uint32_t>(unexpected), c.x, c.y, camera, p[kFieldX], p[kFieldY],
          static_cast<int16_t>(p[kFieldX] - camera), p[kFieldCurrentOamZ], p[kFieldDrawOrder],
          p[kFieldDisplayedPose], p[kFieldOamZ], p[kField0C35], p[kFieldOamAttr], p[kField0CDD], p[kFieldPose],
          p[kFieldType], p[kFieldState], p[kFieldAnimation], wram16(g_ram, wram::OAM_WritePointer));
}

// ---- speculative runs ----

enum class RunKind { Initialise, Update };

// Filled before the transaction is closed, because closing it wipes the traces of the run out of
// guest memory.
struct RunResult {
  // 0 when the routine returned normally; a run that asked for a yield and returned 0 gets
  // kYieldUnwind here.
  uint32_t call_result;
  bool wram_ok;
  const char* component;  // the first failed component or violation, null when clean
  uint16_t fields[kQel1ProxyActorTableCount];  // the work slot after the run
  bool clean() const { return call_result == 0 && wram_ok && component == nullptr; }
};

const char* violation_name(int code) {
  switch (code) {
    case kSpecNestedBegin: return "speculative_nested";
    case kSpecRegisterRead: return "speculative_mmio_read";
    case kSpecRegisterWrite: return "speculative_mmio_write";
    default: return nullptr;
  }
}

// Host-side estimates and the last HDMA enable value, which are kept outside WRAM, the picture
// unit and DMA and so need a copy of their own.
struct PacingSnapshot {
  uint64_t main_cycles, apu_pace, apu_sync_cycles, apu_sync_master;
  uint8_t hdmaen;
};
PacingSnapshot pacing_now() {
  return {g_main_cpu_cycles_estimate, g_apu_pace_cycles_estimate, g_apu_last_sync_cycles, g_apu_last_sync_master,
          g_vexarecomp_last_hdmaen};
}

// The transaction around one speculative run. `candidate` stays set while
// the run is under way: a run that the watchdog left by its jump keeps it,
// and the next frame puts the guest back (Qel1MarginProxyRecoverAbandoned).
struct Transaction {
  int candidate = -1;
  RunKind kind = RunKind::Initialise;
  PacingSnapshot pacing{};
  uint64_t deadline = 0;
};
Transaction s_transaction;

// Names the first difference from the state at the opening of the transaction, violations first.
// It has to be asked before close_transaction, which makes everything equal again. Comparing the
// structures as bytes works because their snapshots were byte copies too.
const char* component_changed() {
  if (const char* name = violation_name(RtlSpeculativeExecutionViolation())) return name;
  if (g_ppu != nullptr && memcmp(g_ppu, &s_transaction_ppu, sizeof(Ppu)) != 0) return "ppu";
  if (g_dma != nullptr && memcmp(g_dma, s_proxy.dma, sizeof(Dma)) != 0) return "dma";
  const PacingSnapshot now = pacing_now();
  const PacingSnapshot& before = s_transaction.pacing;
  if (now.main_cycles != before.main_cycles) return "main_cpu_cycles";
  if (now.apu_pace != before.apu_pace) return "apu_pace_cycles";
  if (now.apu_sync_cycles != before.apu_sync_cycles) return "apu_sync_cycles";
  if (now.apu_sync_master != before.apu_sync_master) return "apu_sync_master";
  if (now.hdmaen != before.hdmaen) return "hdmaen";
  return nullptr;
}

// Snapshots the guest and enters speculative execution. The frame deadline
// is held meanwhile: a yield out of a speculative run would resume the frame
// in code whose state is thrown away.
void open_transaction(int index, RunKind kind) {
  memcpy(s_transaction_wram, g_ram, kWramSize);
  if (g_ppu != nullptr) memcpy(&s_transaction_ppu, g_ppu, sizeof(Ppu));
  if (g_dma != nullptr) memcpy(s_proxy.dma, g_dma, sizeof(Dma));
  // Stores the current deadline before the next line sets it to 0; in the other order
  // close_transaction would put back 0 and the frame would lose its deadline.
  s_transaction = {index, kind, pacing_now(), lle_master_deadline};
  interp_bridge_set_master_deadline(0);
  RtlSpeculativeExecutionBegin();
}

// Leaves speculative execution and puts WRAM, the picture unit, DMA and the
// pacing values back, whatever the run did.
void close_transaction() {
  // Also used for a run that never came back, so it relies on the static snapshots and on
  // s_transaction alone, not on locals of speculate.
  RtlSpeculativeExecutionEnd();
  memcpy(g_ram, s_transaction_wram, kWramSize);
  if (g_ppu != nullptr) memcpy(g_ppu, &s_transaction_ppu, sizeof(Ppu));
  if (g_dma != nullptr) memcpy(g_dma, s_proxy.dma, sizeof(Dma));
  const PacingSnapshot& p = s_transaction.pacing;
  g_main_cpu_cycles_estimate = p.main_cycles;
  g_apu_pace_cycles_estimate = p.apu_pace;
  g_apu_last_sync_cycles = p.apu_sync_cycles;
  g_apu_last_sync_master = p.apu_sync_master;
  g_vexarecomp_last_hdmaen = p.hdmaen;
  interp_bridge_set_master_deadline(s_transaction.deadline);
  // Marks the transaction as closed. Candidate 0 is a valid index, so idle has to be -1.
  s_transaction.candidate = -1;
}

// Runs the candidate's initialiser or its record's type routine on the work
// slot, on a copy of the CPU state, inside a transaction.
RunResult speculate(const CpuState* cpu, int index, RunKind kind) {
  // Both kinds share one path: fill the work slot, set the registers the routine expects, call it,
  // judge the result, and undo everything. Only the returned RunResult and the remembered offset
  // outlast the call.
  const Qel1MarginProxyCandidate& c = kQel1MarginProxyCandidates[index];
  const Qel1MarginProxyRecord& rec = s_proxy.records[index];
  RunResult out{};
  // Remembered so that only a yield requested by this run is cancelled; one that was already
  // pending stays pending.
  const uint8_t yield_pending = lle_yield_pending;
  open_transaction(index, kind);

  // Register changes stay in this copy, but memory is not copied: the routine works on the real
  // guest memory, which is why the snapshot above comes first.
  CpuState run = *cpu;
  uint32_t target;
  if (kind == RunKind::Initialise) {
    uint16_t zero[kQel1ProxyActorTableCount] = {};
    // Clears whatever the slot held before, so the template starts from a blank actor. It must
    // precede the writes below, which would be wiped otherwise.
    write_slot(kQel1ProxyWorkSlot, zero);
    set_wram16(g_ram, wram::Sprite_NewSlot, kQel1ProxyWorkSlot);
    set_wram16(g_ram, wram::Sprite_Source + kQel1ProxyWorkSlot, c.source);
    set_wram16(g_ram, wram::Sprite_XPos + kQel1ProxyWorkSlot, c.x);
    set_wram16(g_ram, wram::Sprite_YPos + kQel1ProxyWorkSlot, c.y);
    set_wram16(g_ram, wram::Sprite_GroundY + kQel1ProxyWorkSlot, kInitialField0C35);
    run.x = kQel1ProxyWorkSlot;
    run.y = c.template_address;
    target = kSpawnTemplateRoutine;
  } else {
    // An update continues from the fields the record kept from the last accepted run or the last
    // drawing, since the work slot itself was restored in between.
    write_slot(kQel1ProxyWorkSlot, rec.fields);
    set_wram16(g_ram, wram::Sprite_CurrentSlot, kQel1ProxyWorkSlot);
    run.a = rec.fields[kFieldType];
    target = kTypeDispatchRoutine;
  }
  // Direct page 0 makes addresses such as $82 and $86 mean low WRAM, and data bank 0x7E points
  // absolute addresses at WRAM. The program bank is the target's top byte: 0xB58052 gives 0xB5.
  run.d = 0;
  run.db = 0x7E;
  run.pb = static_cast<uint8_t>(target >> 16);
  run.flag_m = 0;
  run.flag_x = 0;
  // Bits 0x30 of P are the M and X flags; they are cleared here as well as in the separate flag
  // fields so both views agree on 16-bit registers.
  run.p = static_cast<uint8_t>(run.p & ~0x30);
  run.call_kind = kCallKindJsl;
  // Lays down the three-byte return address that a JSL would have pushed, so the routine's long
  // return pops a full frame. With S at 0x01F0 the bytes go to 0x01F0, 0x01EF and 0x01EE, and S
  // becomes 0x01ED. The stack bytes overwritten come back with the transaction.
  for (int i = 0; i < 3; ++i) cpu_write8(&run, 0, static_cast<uint16_t>(run.s - i), 0xFF);
  run.s = static_cast<uint16_t>(run.s - 3);
  kit::SiteCache cache;
  out.call_result = kit::call_target(&run, target, target, kCallKindJsl, &cache);
  if (lle_yield_pending && !yield_pending) {
    // The run asked to end the frame (a wait): cancelled, the run failed.
    lle_yield_pending = 0;
    if (out.call_result == 0) out.call_result = kYieldUnwind;
  }

  // The result has to be read now: once the transaction closes, the slot holds the game's own
  // fields again.
  read_slot(kQel1ProxyWorkSlot, out.fields);
  out.wram_ok = true;
  // Stops at the first byte changed outside the allowed areas; its offset is what the following
  // reject event reports.
  for (uint32_t i = 0; i < kWramSize; ++i) {
    if (g_ram[i] != s_transaction_wram[i] && !wram_change_allowed(i)) {
      out.wram_ok = false;
      s_unexpected_offset = i;
      break;
    }
  }
  out.component = component_changed();
  close_transaction();
  return out;
}

// Why a run that was not clean failed.
const char* failure_reason(const RunResult& r, const char* nonlocal, const char* side_effect) {
  // An abnormal return outranks a WRAM change, and that outranks a changed component. Call it only
  // for a run that was not clean, since a clean one would give null.
  if (r.call_result != 0) return nonlocal;
  if (r.wram_ok) return r.component;
  return side_effect;
}

// The flag keeps the candidate from being tried again until the records are cleared, for example
// by a change of scene.
void reject(int index, const char* reason) {
  s_proxy.records[index].rejected = 1;
  log_event("reject", index, 0, reason);
}

// The candidate's record in the level's placement list matches it.
bool manifest_confirms(const Qel1MarginProxyCandidate& c) {
  // Compares kind, position and template with the level data, so that the template address from
  // the table is run only when the level really holds this placement.
  PlacementRecord rec;
  return placement_record(c.entrance, c.source, &rec) && rec.kind == 1 && rec.x == c.x && rec.y == c.y &&
         rec.template_address == c.template_address;
}

// The candidate stands in the widened window but outside the game's own.
bool in_margin(const Qel1MarginProxyCandidate& c) {
  // Example with camera 1000, extra 40 and bias 0: the wide window starts at 1000 - 40 - 32 = 928
  // and ends at 928 + 80 + 320 = 1328, the native one runs from 968 to 1288. An actor is in the
  // margin for X 929 to 968 or 1289 to 1328; left edges are exclusive, right edges inclusive.
  const uint16_t camera = wram16(g_ram, wram::Camera_X);
  const int32_t extra = g_ws_extra;
  const int32_t bias = Qel1VideoPresentationBias();
  const int32_t reach = extra - bias + 32;
  if (reach < 0 || reach > 0xFFFF) return false;
  uint16_t w = static_cast<uint16_t>(camera + bias - extra - 32);
  // Near the left end of the level the subtraction wraps: camera 0 with extra 40 gives 0xFFB8,
  // which is taken as 0. The right edge is then counted from 0 and becomes 400.
  if (w >= 0xFC00) w = 0;
  const uint16_t w_right = static_cast<uint16_t>(w + 2 * extra + 320);
  if (!(c.x > w && c.x <= w_right)) return false;
  // The same clamp for the native window: 64543 - 32 is 0xFBFF, the last value below 0xFC00, and a
  // camera outside the range gives 0.
  const uint16_t n = camera >= 32 && camera <= 64543 ? static_cast<uint16_t>(camera - 32) : 0;
  return !(c.x > n && c.x <= n + 320);
}

// Brings the record up to date for this frame; false when it was rejected or
// retired instead.
bool update(const CpuState* cpu, int index) {
  Qel1MarginProxyRecord& rec = s_proxy.records[index];
  const int32_t frame = static_cast<int32_t>(vexa_frame_counter);
  // The type routine advances the actor by one step, so a second bracket in the same frame must
  // reuse the fields instead of running it again.
  if (rec.last_update_frame == frame) return true;
  const RunResult r = speculate(cpu, index, RunKind::Update);
  // An actor removes itself by clearing its type, so type 0 after a clean run is a normal end and
  // not a failure.
  const bool alive = r.fields[kFieldType] != 0;
  // Only a clean run of a living actor may replace the record; after any other run the last good
  // fields stay.
  if (r.clean() && alive) memcpy(rec.fields, r.fields, sizeof(rec.fields));
  rec.last_update_frame = frame;
  // Retired and rejected both exclude the candidate until the records are cleared, but are kept
  // apart so the log can tell an actor that ended from a run that failed.
  if (r.clean() && !alive) {
    rec.retired = 1;
    log_event("retire", index, 0, "actor_deleted_itself");
    return false;
  }
  if (!r.clean()) {
    reject(index, failure_reason(r, "update_nonlocal_return", "update_wram_side_effect"));
    return false;
  }
  return true;
}

// Runs the initialiser once; false when the candidate was rejected.
bool initialise(const CpuState* cpu, int index) {
  const Qel1MarginProxyCandidate& c = kQel1MarginProxyCandidates[index];
  Qel1MarginProxyRecord& rec = s_proxy.records[index];
  // Set before any check, so that a candidate failing below counts as tried and is not initialised
  // again in every frame.
  rec.initialised = 1;
  if (!manifest_confirms(c)) {
    reject(index, "manifest_record_mismatch");
    return false;
  }
  const RunResult r = speculate(cpu, index, RunKind::Initialise);
  // A clean run is not enough: the template must also have produced the expected type, or a
  // different actor would be shown.
  if (r.clean() && r.fields[kFieldType] == c.id) {
    memcpy(rec.fields, r.fields, sizeof(rec.fields));
    // Matches no ordinary frame number, so the update that follows in the same frame does run.
    rec.last_update_frame = -1;
    log_event("initialize", index, kQel1ProxyWorkSlot, "");
    return true;
  }
  reject(index, r.clean() ? "initializer_id_mismatch"
                          : failure_reason(r, "initializer_nonlocal_return", "initializer_wram_side_effect"));
  return false;
}

// Needs a free slot and room in the restore list. The slot's fields are saved before the proxy
// overwrites them, and the saved copy also supplies the draw-order link, without which the game's
// list would run through the proxy's own value.
void inject(int index, uint16_t slot) {
  Qel1ProxyRestoreEntry& e = s_proxy.restore[s_proxy.entry_count];
  e.slot = slot;
  e.candidate = static_cast<uint16_t>(index);
  read_slot(slot, e.fields);
  write_slot(slot, s_proxy.records[index].fields);
  // The slot keeps its own link in the draw-order list.
  set_wram16(g_ram, wram::Sprite_DrawOrder + slot, e.fields[kFieldDrawOrder]);
  log_event("inject", index, slot, "");
  s_proxy.entry_count += 1;
}

void clear_records() {
  memset(s_proxy.records, 0, sizeof(s_proxy.records));
  memset(s_proxy.restore, 0, sizeof(s_proxy.restore));
  s_proxy.entry_count = 0;
}

}  // namespace

// The two pointers lead into the live state, so a view taken earlier shows later changes of the
// records, while its counters stay as they were.
Qel1MarginProxyView Qel1MarginProxyState() {
  return {s_proxy.injected, s_proxy.scene_valid, s_proxy.scene.mode, s_proxy.scene.level, s_proxy.scene.entrance,
          s_proxy.entry_count, s_proxy.records, s_proxy.restore};
}

// Says nothing about the render switch or the terrain; the begin of the bracket tests those
// itself.
bool Qel1MarginProxyEnabled() { return proxies_switch() && g_ws_active != 0; }

void Qel1MarginProxyReset() {
  clear_records();
  s_proxy.injected = 0;
  s_proxy.scene_valid = 0;
  s_proxy.scene = Scene{};
}

void Qel1MarginProxyBeginRender(CpuState* cpu) {
  // Cleared ahead of the early returns, so that an end after a declined begin finds nothing to
  // restore.
  s_proxy.entry_count = 0;
  s_proxy.injected = 0;
  if (cpu == nullptr) return;
  if (!proxies_switch() || g_ws_active == 0 || !render_switch() || !Qel1VideoTerrainReady()) return;

  const Scene scene = scene_of(g_ram);
  // Entering another scene drops rejections and retirements along with the fields, so each
  // candidate gets a new try when its scene is entered again.
  if (!s_proxy.scene_valid || !(s_proxy.scene == scene)) {
    clear_records();
    s_proxy.scene = scene;
    s_proxy.scene_valid = 1;
  }

  uint16_t free_slots[kSlotCount];
  uint32_t free_count = 0;
  // A slot with type 0 is free. The step is 2 because slots are offsets into word arrays.
  for (uint16_t x = kFirstSlot; x <= kLastSlot; x += 2) {
    if (wram16(g_ram, wram::Sprite_Type + x) == 0) free_slots[free_count++] = x;
  }

  // Candidates earlier in the table get the free slots first; the loop ends as soon as the slots
  // run out.
  for (int i = 0; i < kQel1MarginProxyCandidateCount && s_proxy.entry_count < free_count; ++i) {
    const Qel1MarginProxyCandidate& c = kQel1MarginProxyCandidates[i];
    if (!(Scene{c.mode, c.level, c.entrance} == scene) || c.source > 255) continue;
    if (g_ram[wram::Level_PlacementLink + c.source] != 0) continue;  // the game spawned it
    if (!in_margin(c)) continue;
    Qel1MarginProxyRecord& rec = s_proxy.records[i];
    // A candidate already initialised passes unless it was rejected or retired; a new one is
    // initialised here, and only now that it stands in the margin.
    if (rec.initialised ? (rec.rejected || rec.retired) : !initialise(cpu, i)) continue;
    if (!update(cpu, i)) continue;
    // The entry count doubles as the index of the next unused free slot. It grows only in inject,
    // so skipped candidates use up no slot.
    inject(i, free_slots[s_proxy.entry_count]);
  }
  s_proxy.injected = s_proxy.entry_count > 0;
}

uint32_t Qel1MarginProxyEndRender(uint32_t value) {
  if (s_proxy.injected) {
    for (uint32_t n = 0; n < s_proxy.entry_count; ++n) {
      const Qel1ProxyRestoreEntry& e = s_proxy.restore[n];
      Qel1MarginProxyRecord& rec = s_proxy.records[e.candidate];
      const uint16_t draw_order = rec.fields[kFieldDrawOrder];
      // Takes along whatever the drawer changed in the proxy's fields, and must happen before the
      // slot gets its own fields back.
      read_slot(e.slot, rec.fields);
      // The slot carried the game's list link during drawing, so the record keeps its own value
      // instead of adopting that link.
      rec.fields[kFieldDrawOrder] = draw_order;
      write_slot(e.slot, e.fields);
      log_event("restore", e.candidate, e.slot, "");
    }
  }
  s_proxy.entry_count = 0;
  s_proxy.injected = 0;
  return value;
}

bool Qel1MarginProxyRecoverAbandoned() {
  bool recovered = false;
  // True only when a run was entered and never closed. The index is copied first because closing
  // the transaction resets it to -1.
  if (s_transaction.candidate >= 0) {
    const int index = s_transaction.candidate;
    const bool initialising = s_transaction.kind == RunKind::Initialise;
    close_transaction();
    reject(index, initialising ? "initializer_nonlocal_return" : "update_nonlocal_return");
    recovered = true;
  }
  if (s_proxy.injected) {
    Qel1MarginProxyEndRender(0);
    recovered = true;
  }
  return recovered;
}

size_t Qel1MarginProxySnapshotSize() { return kQel1MarginProxyBlobSize; }

bool Qel1MarginProxySnapshotSave(void* buffer, size_t size) {
  // A larger buffer is accepted and only its first 920 bytes are written, whereas loading wants
  // the exact size.
  if (buffer == nullptr || size < kQel1MarginProxyBlobSize || s_proxy.injected) return false;
  uint8_t* b = static_cast<uint8_t*>(buffer);
  memset(b, 0, kQel1MarginProxyBlobSize);
  memcpy(b, kBlobHeader, sizeof(kBlobHeader));
  qel1_le::put16(b + kBlobMode, s_proxy.scene.mode);
  qel1_le::put16(b + kBlobLevel, s_proxy.scene.level);
  qel1_le::put16(b + kBlobEntrance, s_proxy.scene.entrance);
  qel1_le::put16(b + kBlobSceneValid, s_proxy.scene_valid ? 1 : 0);
  uint8_t* p = b + kBlobRecords;
  // Written field by field in little-endian order, so the blob does not depend on the host's byte
  // order. Within a record the 51 words fill bytes 0 to 101, the frame number sits at 104 and the
  // flags at 108 to 111.
  for (const Qel1MarginProxyRecord& r : s_proxy.records) {
    for (int f = 0; f < kQel1ProxyActorTableCount; ++f) qel1_le::put16(p + 2 * f, r.fields[f]);
    p[102] = r.spare[0];
    p[103] = r.spare[1];
    qel1_le::put32(p + 104, static_cast<uint32_t>(r.last_update_frame));
    p[108] = r.initialised;
    p[109] = r.rejected;
    p[110] = r.retired;
    p[111] = r.spare2;
    p += sizeof(Qel1MarginProxyRecord);
  }
  return true;
}

bool Qel1MarginProxySnapshotLoad(const void* blob, size_t size) {
  if (blob == nullptr || size != kQel1MarginProxyBlobSize) return false;
  const uint8_t* b = static_cast<const uint8_t*>(blob);
  const uint16_t scene_valid = qel1_le::get16(b + kBlobSceneValid);
  // Every check comes before the first change, so a refused blob leaves the present records as
  // they were.
  if (memcmp(b, kBlobHeader, sizeof(kBlobHeader)) != 0 || scene_valid >= 2) return false;
  clear_records();
  s_proxy.injected = 0;
  // The loaded records survive the next begin only if the guest is in this same scene; otherwise
  // that begin clears them.
  s_proxy.scene = {qel1_le::get16(b + kBlobMode), qel1_le::get16(b + kBlobLevel), qel1_le::get16(b + kBlobEntrance)};
  s_proxy.scene_valid = static_cast<uint8_t>(scene_valid);
  const uint8_t* p = b + kBlobRecords;
  for (Qel1MarginProxyRecord& r : s_proxy.records) {
    for (int f = 0; f < kQel1ProxyActorTableCount; ++f) r.fields[f] = qel1_le::get16(p + 2 * f);
    r.spare[0] = p[102];
    r.spare[1] = p[103];
    r.last_update_frame = static_cast<int32_t>(qel1_le::get32(p + 104));
    r.initialised = p[108];
    r.rejected = p[109];
    r.retired = p[110];
    r.spare2 = p[111];
    p += sizeof(Qel1MarginProxyRecord);
  }
  return true;
}

// Brings back the state of a fresh process: the switches are read again and the log is closed so
// that another path can take effect.
void margin_proxy_reset_process_state_for_tests() {
  s_proxy = ProxyState{};
  s_transaction = Transaction{};
  s_proxies_switch = -1;
  s_render_switch = -1;
  s_unexpected_offset = -1;
  Qel1DiagOutputClose(&s_log);
  s_log_told = false;
  s_log_failed = false;
}
