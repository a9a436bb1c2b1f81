/*
 * Records what the audio path does, in counters, three rings and an optional text file. Producers
 * and consumers call the hooks, which update s_stats and, for many of them, append an event
 * stamped with the current frame count. audio_trace_on_sample also stores the frame and paces the
 * snapshots, so snapshots advance only while frames are produced. Readers address ring entries by
 * absolute index, counted since the start, and get what the ring still holds. The hooks take no
 * lock themselves; the readers of statistics, events and snapshots take RtlApuLock.
 */
#include "audio/audio_trace.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "runtime/file_output.h"
#include "runtime/rtl.h"

namespace {

struct CaptureFrame {
  int16_t left;
  int16_t right;
};

// The rings are static so that tracing never allocates.
CaptureFrame s_capture[kAudioTraceCaptureFrames];
AudioTraceEvent s_events[kAudioTraceEventCount];
AudioTraceSnapshot s_snaps[kAudioTraceSnapshotCount];

// Besides being reported, three counters are the write positions of the rings: frames_produced for
// s_capture, events_written for s_events and snapshots_written for s_snaps. Changing one of them
// elsewhere would misplace entries and mislead the readers.
AudioTraceStats s_stats;
uint32_t s_producer = 0;

// The event of the drop run still open, valid while s_drop_open.
bool s_drop_open = false;
// An absolute event index, not a slot, so that audio_trace_on_sample can tell when the ring has
// wrapped over the event.
uint64_t s_drop_event = 0;

uint32_t s_largest_consume = 0;

// Per-port bookkeeping of the traffic between the main CPU and the SPC700.
struct PortBook {
  // Set when a non-zero value is applied and cleared by any SPC700 read; if still set at the next
  // apply, the earlier value was lost and counts as an overwrite.
  bool applied_nonzero_unread;
  bool changed_since_spc_read;
  uint8_t last_spc_read;
  // Set by every SPC700 write, also one that repeats the value, so the next CPU read counts as
  // new.
  bool spc_wrote_since_cpu_read;
  uint8_t last_spc_written;
  uint8_t last_cpu_read;
};
PortBook s_ports[4];

// Snapshot pacing: the clock is looked at once every kClockCheckFrames frames.
constexpr uint32_t kClockCheckFrames = 256;
uint32_t s_frames_since_check = 0;
bool s_snapshot_started = false;
uint64_t s_last_snapshot_ms = 0;

// Statistics file: decided at the first snapshot.
bool s_stats_decided = false;
FILE* s_stats_file = nullptr;
bool s_stats_file_owned = false;

uint64_t (*s_clock_ns)() = nullptr;

uint64_t monotonic_ns() {
  if (s_clock_ns != nullptr) return s_clock_ns();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The slot is the absolute index modulo the ring size: event 524,290 goes to slot 2 and replaces
// event 2. The entry returned is therefore valid only until the ring comes round again.
AudioTraceEvent* push_event(uint8_t kind, uint32_t arg, uint8_t reg, uint8_t value) {
  const uint64_t index = s_stats.events_written++;
  AudioTraceEvent* e = &s_events[index % kAudioTraceEventCount];
  e->sample_clock = s_stats.frames_produced;
  e->arg = arg;
  e->kind = kind;
  e->reg = reg;
  e->value = value;
  e->producer = static_cast<uint8_t>(s_producer);
  return e;
}

// Called on a kept frame, a consume, a register write and a timeline reset, so the next dropped
// frame starts a new event. Port traffic does not end a run.
void close_drop_run() { s_drop_open = false; }

void decide_stats_file() {
  // Set before anything can fail, so a file that cannot be opened is not tried again at every
  // snapshot.
  s_stats_decided = true;
  const char* env = getenv("VEXARECOMP_AUDIO_STATS");
  // Unset, empty and 0 mean no statistics, 1 means standard error, and anything else is the path
  // of a file to append to.
  if (env == nullptr || env[0] == '\0' || strcmp(env, "0") == 0) return;
  if (strcmp(env, "1") == 0) {
    s_stats_file = stderr;
  } else {
    s_stats_file = FileOutputOpenSwitchStream(env, FileOutputStart::kAppend, "[audio]", "VEXARECOMP_AUDIO_STATS");
    if (s_stats_file == nullptr) return;
    // Only a stream opened here may be closed by the reset; standard error must stay open.
    s_stats_file_owned = true;
  }
  fprintf(s_stats_file,
          "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
          "prod_cpu prod_audio\n");
  fflush(s_stats_file);
}

void take_snapshot(uint64_t now_ms) {
  AudioTraceSnapshot* s = &s_snaps[s_stats.snapshots_written++ % kAudioTraceSnapshotCount];
  s->wall_ms = now_ms;
  s->produced = s_stats.frames_produced;
  s->dropped = s_stats.frames_dropped;
  s->consumed = s_stats.frames_consumed;
  s->fill = s_stats.ring_fill;
  // The ring entry is complete by now, so snapshots are kept in memory whether or not there is a
  // statistics file.
  if (!s_stats_decided) decide_stats_file();
  if (s_stats_file == nullptr) return;
  fprintf(s_stats_file, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu\n",
          static_cast<unsigned long long>(now_ms), static_cast<unsigned long long>(s_stats.frames_produced),
          static_cast<unsigned long long>(s_stats.frames_consumed),
          static_cast<unsigned long long>(s_stats.frames_dropped),
          static_cast<unsigned long long>(s_stats.audible_drops), static_cast<unsigned long long>(s_stats.drop_runs),
          static_cast<unsigned long long>(s_stats.output_underflows),
          static_cast<unsigned long long>(s_stats.consume_calls), s_stats.ring_fill, s_stats.ring_fill_hiwater,
          static_cast<unsigned long long>(s_stats.produced_producer1),
          static_cast<unsigned long long>(s_stats.produced_producer2));
  fflush(s_stats_file);
}

void maybe_snapshot() {
  // Looking at the clock every 256 frames, about 8 ms of audio, keeps the per-frame cost low. The
  // first frame passes straight through and takes a snapshot at once; later ones are at least
  // 1,000 ms apart.
  if (s_snapshot_started && ++s_frames_since_check < kClockCheckFrames) return;
  s_frames_since_check = 0;
  const uint64_t now_ms = monotonic_ns() / 1000000ull;
  if (!s_snapshot_started || now_ms - s_last_snapshot_ms >= 1000) {
    s_snapshot_started = true;
    s_last_snapshot_ms = now_ms;
    take_snapshot(now_ms);
  }
}

// A read sees something new when the other side wrote since the last read or
// the value differs from the last one read; remembers the value.
bool note_new_read(bool* written_since, uint8_t* last_read, uint8_t value) {
  // Both memories start at zero, so reading 0 from a port that was never written is not new.
  if (!*written_since && value == *last_read) return false;
  *written_since = false;
  *last_read = value;
  return true;
}

void add_divergence(uint64_t* count, double* sumsq, double* maximum, double x) {
  ++*count;
  *sumsq += x * x;
  if (std::fabs(x) > *maximum) *maximum = std::fabs(x);
}

// Copies entries [first, total) that the ring still holds, at most n. With total = kSize + 10 the
// oldest is 10, so a first of 3 starts at 10; the caller compares first with *oldest to notice the
// gap. A first at or past total copies nothing, and a null destination only counts. The caller
// holds the lock.
template <typename T, uint32_t kSize>
uint32_t copy_ring(const T (&ring)[kSize], uint64_t total, uint64_t first, uint32_t n, T* destination,
                   uint64_t* oldest) {
  const uint64_t old = total > kSize ? total - kSize : 0;
  if (oldest != nullptr) *oldest = old;
  uint32_t copied = 0;
  for (uint64_t i = first < old ? old : first; i < total && copied < n; ++i) {
    if (destination != nullptr) destination[copied] = ring[i % kSize];
    ++copied;
  }
  return copied;
}

// Least significant byte first, as WAV requires, whatever the host's byte order: 0x12345678
// becomes 78 56 34 12.
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void audio_trace_set_producer(uint32_t producer) { s_producer = producer; }

void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t fill) {
  // Indexed before frames_produced is raised, so frame i sits in slot i modulo the ring size,
  // dropped or not.
  CaptureFrame& c = s_capture[s_stats.frames_produced % kAudioTraceCaptureFrames];
  c.left = left;
  c.right = right;
  if (dropped) {
    // Event i loses its slot when event i + 524,288 is written, which makes the difference
    // 524,289. Counting on in that slot would then corrupt an unrelated event, so a new one is
    // opened.
    const bool overwritten = s_stats.events_written - s_drop_event > kAudioTraceEventCount;
    if (!s_drop_open || overwritten) {
      // Must be read before push_event, which raises events_written; the index would otherwise
      // point one past the run's event.
      s_drop_event = s_stats.events_written;
      push_event(kAudioEvDropRun, 1, 0, 0);
      s_drop_open = true;
      ++s_stats.drop_runs;
    } else {
      // The event's arg is the length of the run so far, starting at 1.
      ++s_events[s_drop_event % kAudioTraceEventCount].arg;
    }
    ++s_stats.frames_dropped;
    if (std::abs(static_cast<int>(left)) > 256 || std::abs(static_cast<int>(right)) > 256) ++s_stats.audible_drops;
  } else {
    close_drop_run();
  }
  ++s_stats.frames_produced;
  if (s_producer == 1) ++s_stats.produced_producer1;
  if (s_producer == 2) ++s_stats.produced_producer2;
  if (fill > s_stats.ring_fill_hiwater) s_stats.ring_fill_hiwater = fill;
  s_stats.ring_fill = fill;
  // Comes last so that a snapshot includes this frame and its fill level.
  maybe_snapshot();
}

void audio_trace_on_consume(uint32_t old_read_count, uint32_t n, uint32_t left) {
  (void)old_read_count;
  // The event carries the frames left in the ring, not the number taken; n goes only into the
  // totals and the largest read.
  push_event(kAudioEvConsume, left, 0, 0);
  s_stats.frames_consumed += n;
  ++s_stats.consume_calls;
  s_stats.ring_fill = left;
  if (n > s_largest_consume) s_largest_consume = n;
  close_drop_run();
}

void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  push_event(kAudioEvRegWrite, 0, reg, value);
  ++s_stats.dsp_reg_writes;
  if (reg == 0x4C && value != 0) ++s_stats.key_on_writes;
  close_drop_run();
}

void audio_trace_on_output_underflow(uint32_t available) {
  ++s_stats.output_underflows;
  s_stats.ring_fill = available;
}

void audio_trace_on_fast_forward_discard(uint32_t n, uint32_t left) {
  s_stats.frames_discarded_ff += n;
  s_stats.ring_fill = left;
}

void audio_trace_on_timeline_reset(uint32_t fill) {
  s_stats.ring_fill = fill;
  close_drop_run();
}

void audio_trace_on_guest_sync(int kind, uint64_t clocks) {
  if (kind == 1) {
    s_stats.frame_sync_clocks += clocks;
  } else {
    s_stats.port_sync_clocks += clocks;
  }
}

void audio_trace_on_pace(bool active, uint64_t clocks) {
  s_stats.consumer_active = active ? 1 : 0;
  s_stats.pace_clocks_credited += clocks;
  ++s_stats.pace_calls;
}

void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value) {
  ++s_stats.cpu_port_writes;
  // For port events arg is the video frame counter, while sample_clock gives the audio position.
  // The mask folds the port number onto the four ports: 5 counts as 1.
  push_event(kAudioEvCpuPortWrite, vexa_frame_counter, port & 3, value);
}

void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value) {
  PortBook& b = s_ports[port & 3];
  // Applying 1 and then 2 with no SPC700 read between them counts one overwrite. A pending zero is
  // not counted as lost.
  if (b.applied_nonzero_unread) ++s_stats.port_overwrites[port & 3];
  b.applied_nonzero_unread = value != 0;
  b.changed_since_spc_read = true;
  push_event(kAudioEvCpuPortApply, vexa_frame_counter, port & 3, value);
}

void audio_trace_on_spc_port_read(uint8_t port, uint8_t value) {
  PortBook& b = s_ports[port & 3];
  ++s_stats.spc_port_reads;
  // Any read means the value was seen, even one that is not new by note_new_read.
  b.applied_nonzero_unread = false;
  if (note_new_read(&b.changed_since_spc_read, &b.last_spc_read, value)) {
    ++s_stats.spc_port_reads_new;
    push_event(kAudioEvSpcPortReadNew, vexa_frame_counter, port & 3, value);
  }
}

void audio_trace_on_spc_port_reads(uint8_t port, uint8_t value, uint64_t n) {
  // Without this, n - 1 below would wrap round to a huge count, and a read that never happened
  // would be recorded.
  if (n == 0) return;
  audio_trace_on_spc_port_read(port, value);
  // After one read the same value is nothing new: the others only count.
  s_stats.spc_port_reads += n - 1;
}

void audio_trace_on_spc_port_write(uint8_t port, uint8_t value) {
  PortBook& b = s_ports[port & 3];
  ++s_stats.spc_port_writes;
  b.spc_wrote_since_cpu_read = true;
  // Only a changed value makes an event, which keeps a program that rewrites the same value from
  // flooding the ring.
  if (value != b.last_spc_written) {
    b.last_spc_written = value;
    push_event(kAudioEvSpcPortWriteNew, vexa_frame_counter, port & 3, value);
  }
}

void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value) {
  PortBook& b = s_ports[port & 3];
  if (note_new_read(&b.spc_wrote_since_cpu_read, &b.last_cpu_read, value)) {
    ++s_stats.cpu_port_reads_new;
    push_event(kAudioEvCpuPortReadNew, vexa_frame_counter, port & 3, value);
  }
}

void audio_trace_on_shadow_div(double left, double right) {
  ++s_stats.shadow_div_count;
  // Adds the mean of the two channels' squares, so a pair weighs as one sample: 0.5 and 0 add
  // 0.125. The maximum takes the larger channel.
  s_stats.shadow_div_half_sumsq += (left * left + right * right) / 2;
  const double m = std::fmax(std::fabs(left), std::fabs(right));
  if (m > s_stats.shadow_div_max) s_stats.shadow_div_max = m;
}

void audio_trace_on_faithful_div(double x) {
  add_divergence(&s_stats.faithful_div_count, &s_stats.faithful_div_sumsq, &s_stats.faithful_div_max, x);
}

void audio_trace_on_echo_div(double x) {
  add_divergence(&s_stats.echo_cmp_count, &s_stats.echo_cmp_sumsq, &s_stats.echo_cmp_max, x);
}

void audio_trace_on_brr_compare(uint16_t address, uint8_t header, uint8_t index, int32_t decoded, int32_t recomputed,
                                int32_t s1, int32_t s2) {
  add_divergence(&s_stats.brr_cmp_count, &s_stats.brr_cmp_sumsq, &s_stats.brr_cmp_max,
                 (decoded - recomputed) / 32768.0);
  // Only the first mismatch keeps its details, as later ones may merely follow from it; they still
  // enter the count, sum and maximum.
  if (decoded != recomputed && !s_stats.brr_first_mismatch_recorded) {
    s_stats.brr_first_mismatch_recorded = 1;
    s_stats.brr_mismatch_address = address;
    s_stats.brr_mismatch_header = header;
    s_stats.brr_mismatch_index = index;
    s_stats.brr_mismatch_decoded = decoded;
    s_stats.brr_mismatch_recomputed = recomputed;
    s_stats.brr_mismatch_s1 = s1;
    s_stats.brr_mismatch_s2 = s2;
  }
}

void audio_trace_on_faithful_divs(const int32_t* differences, int n) {
  for (int i = 0; i < n; ++i) {
    // A zero difference adds nothing but the count.
    if (differences[i] == 0) {
      ++s_stats.faithful_div_count;
    } else {
      add_divergence(&s_stats.faithful_div_count, &s_stats.faithful_div_sumsq, &s_stats.faithful_div_max,
                     differences[i] / 32768.0);
    }
  }
}

void audio_trace_on_echo_divs(int32_t left, int32_t right) {
  for (const int32_t d : {left, right}) {
    if (d == 0) {
      ++s_stats.echo_cmp_count;
    } else {
      audio_trace_on_echo_div(d / 32768.0);
    }
  }
}

void audio_trace_on_brr_block(uint16_t address, uint8_t header, const int32_t* decoded, const int32_t* recomputed,
                              int32_t s1, int32_t s2) {
  for (int i = 0; i < 16; ++i) {
    if (decoded[i] == recomputed[i]) {
      ++s_stats.brr_cmp_count;
    } else {
      // This call counts the sample itself, so each block adds exactly 16 to brr_cmp_count by
      // either branch.
      audio_trace_on_brr_compare(address, header, static_cast<uint8_t>(i), decoded[i], recomputed[i], s1, s2);
    }
  }
}

void audio_trace_get_stats(AudioTraceStats* destination) {
  if (destination == nullptr) return;
  // Holding the lock for the whole copy keeps the counters consistent with each other.
  RtlApuLock();
  *destination = s_stats;
  RtlApuUnlock();
}

uint32_t audio_trace_copy_events(uint64_t first, uint32_t n, AudioTraceEvent* destination, uint64_t* oldest) {
  RtlApuLock();
  const uint32_t copied = copy_ring(s_events, s_stats.events_written, first, n, destination, oldest);
  RtlApuUnlock();
  return copied;
}

uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t n, AudioTraceSnapshot* destination, uint64_t* oldest) {
  RtlApuLock();
  const uint32_t copied = copy_ring(s_snaps, s_stats.snapshots_written, first, n, destination, oldest);
  RtlApuUnlock();
  return copied;
}

void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed) {
  if (produced != nullptr) *produced = s_stats.frames_produced;
  if (consumed != nullptr) *consumed = s_stats.frames_consumed;
}

uint32_t audio_trace_copy_capture(uint64_t first, uint32_t n, int16_t* destination, uint64_t* start) {
  const uint64_t produced = s_stats.frames_produced;
  const uint64_t oldest = produced > kAudioTraceCaptureFrames ? produced - kAudioTraceCaptureFrames : 0;
  // Clamps the start into [oldest, produced]. With 4,194,404 frames produced the oldest is 100, so
  // a first of 40 starts at 100; a first beyond the end returns 0 frames and a start equal to
  // produced. The destination needs room for two values per frame.
  const uint64_t from = first < oldest ? oldest : first > produced ? produced : first;
  const uint64_t available = produced - from;
  const uint32_t count = available < n ? static_cast<uint32_t>(available) : n;
  for (uint32_t i = 0; i < count; ++i) {
    const CaptureFrame& c = s_capture[(from + i) % kAudioTraceCaptureFrames];
    destination[2 * i] = c.left;
    destination[2 * i + 1] = c.right;
  }
  if (start != nullptr) *start = from;
  return count;
}

// At least 534, also before the first consume. A larger read raises it, and it does not fall again
// until the reset for tests.
uint32_t audio_trace_consume_quantum() { return s_largest_consume > 534 ? s_largest_consume : 534; }

uint64_t audio_trace_wall_ms() { return monotonic_ns() / 1000000ull; }
uint64_t audio_trace_wall_ns() { return monotonic_ns(); }

int audio_trace_dump_wav(const char* path, int64_t first, uint64_t count, uint64_t* start, uint64_t* frames) {
  RtlApuLock();
  const uint64_t produced = s_stats.frames_produced;
  RtlApuUnlock();
  const uint64_t oldest = produced > kAudioTraceCaptureFrames ? produced - kAudioTraceCaptureFrames : 0;
  uint64_t from = oldest;
  if (first >= 0) {
    from = static_cast<uint64_t>(first) < oldest ? oldest : static_cast<uint64_t>(first);
    if (from > produced) from = produced;
  }
  uint64_t n = produced - from;
  // With 1,000 frames produced, a first of 900 and a count of 500 write 100 frames. If nothing is
  // left, the file is just the header.
  if (count != 0 && n > count) n = count;

  // A whole file, which replaces one of that name only once complete.
  FileOutput out;
  if (!FileOutputOpen(&out, path, nullptr, 0)) return -1;
  FILE* f = out.file;
  uint8_t header[44];
  // Cannot overflow: n is at most the capture ring's 4,194,304 frames, or 16,777,216 bytes.
  const uint32_t data_bytes = static_cast<uint32_t>(n * 4);
  memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data. The fields that
  // follow describe PCM with 2 channels, 4 bytes per frame and 16 bits per sample.
  put_u32(header + 4, 36 + data_bytes);
  memcpy(header + 8, "WAVEfmt ", 8);
  put_u32(header + 16, 16);
  put_u16(header + 20, 1);
  put_u16(header + 22, 2);
  put_u32(header + 24, 32040);
  put_u32(header + 28, 32040 * 4);
  put_u16(header + 32, 4);
  put_u16(header + 34, 16);
  memcpy(header + 36, "data", 4);
  put_u32(header + 40, data_bytes);
  bool ok = fwrite(header, 1, sizeof(header), f) == sizeof(header);
  uint8_t frame[4];
  for (uint64_t i = 0; i < n && ok; ++i) {
    const CaptureFrame& c = s_capture[(from + i) % kAudioTraceCaptureFrames];
    put_u16(frame, static_cast<uint16_t>(c.left));
    put_u16(frame + 2, static_cast<uint16_t>(c.right));
    ok = fwrite(frame, 1, 4, f) == 4;
  }
  // The commit is told whether every write succeeded. The two results are set only after it, so on
  // failure the caller's variables keep their values.
  if (!FileOutputCommit(&out, ok, nullptr, nullptr, 0)) return -1;
  if (start != nullptr) *start = from;
  if (frames != nullptr) *frames = n;
  return 0;
}

void audio_trace_set_clock_for_tests(uint64_t (*clock_ns)()) { s_clock_ns = clock_ns; }

void audio_trace_reset_process_state_for_tests() {
  // The rings keep their old contents, but with the counters at zero the readers treat them as
  // empty.
  s_stats = AudioTraceStats{};
  s_producer = 0;
  s_drop_open = false;
  s_drop_event = 0;
  s_largest_consume = 0;
  memset(s_ports, 0, sizeof(s_ports));
  s_frames_since_check = 0;
  s_snapshot_started = false;
  s_last_snapshot_ms = 0;
  if (s_stats_file_owned && s_stats_file != nullptr) fclose(s_stats_file);
  s_stats_file = nullptr;
  s_stats_file_owned = false;
  // Makes the next snapshot read the environment variable again.
  s_stats_decided = false;
  s_clock_ns = nullptr;
}
