// Always-on audio trace: counters, rings of recent events, per-second
// snapshots, the last 4,194,304 output frames, a statistics file and a WAV dump.
// Every stage of the audio path reports here through cheap hooks.
#pragma once

#include <cstddef>
#include <cstdint>

// Counters copied whole by audio_trace_get_stats (352 bytes).
struct AudioTraceStats {
  uint64_t frames_produced;
  uint64_t produced_producer1;
  uint64_t produced_producer2;
  uint64_t frames_dropped;
  uint64_t drop_runs;
  uint64_t audible_drops;  // left or right magnitude above 256
  uint64_t frames_consumed;
  uint64_t frames_discarded_ff;
  uint64_t output_underflows;
  uint64_t consume_calls;
  uint64_t dsp_reg_writes;
  uint64_t key_on_writes;  // KON writes with a non-zero value
  uint32_t ring_fill_hiwater;
  uint32_t ring_fill;
  uint64_t events_written;
  uint64_t snapshots_written;
  uint64_t pace_clocks_credited;  // catch-up clocks credited for wall-clock time
  uint64_t pace_calls;
  uint32_t consumer_active;
  uint64_t frame_sync_clocks;
  uint64_t port_sync_clocks;
  uint64_t cpu_port_writes;
  uint64_t spc_port_reads;
  uint64_t spc_port_reads_new;
  uint64_t spc_port_writes;
  uint64_t cpu_port_reads_new;
  uint64_t port_overwrites[4];
  uint64_t shadow_div_count;
  double shadow_div_half_sumsq;
  double shadow_div_max;
  uint64_t faithful_div_count;
  double faithful_div_sumsq;
  double faithful_div_max;
  uint64_t brr_cmp_count;
  double brr_cmp_sumsq;
  double brr_cmp_max;
  uint32_t brr_first_mismatch_recorded;
  uint16_t brr_mismatch_address;
  uint8_t brr_mismatch_header;
  uint8_t brr_mismatch_index;
  int32_t brr_mismatch_decoded;
  int32_t brr_mismatch_recomputed;
  int32_t brr_mismatch_s1;
  int32_t brr_mismatch_s2;
  uint64_t echo_cmp_count;
  double echo_cmp_sumsq;
  double echo_cmp_max;
};
static_assert(sizeof(AudioTraceStats) == 352);
static_assert(offsetof(AudioTraceStats, ring_fill) == 100);
static_assert(offsetof(AudioTraceStats, output_underflows) == 64);

enum AudioTraceEventKind : uint8_t {
  kAudioEvRegWrite = 1,
  kAudioEvDropRun = 2,
  kAudioEvConsume = 3,
  kAudioEvCpuPortWrite = 4,
  kAudioEvSpcPortReadNew = 5,
  kAudioEvSpcPortWriteNew = 6,
  kAudioEvCpuPortReadNew = 7,
  kAudioEvCpuPortApply = 8,
};

struct AudioTraceEvent {
  uint64_t sample_clock;  // frames produced at the time
  uint32_t arg;
  uint8_t kind;
  uint8_t reg;  // register or port
  uint8_t value;
  uint8_t producer;
};
static_assert(sizeof(AudioTraceEvent) == 16);

struct AudioTraceSnapshot {
  uint64_t wall_ms;
  uint64_t produced;
  uint64_t dropped;
  uint64_t consumed;
  uint32_t fill;
};
static_assert(sizeof(AudioTraceSnapshot) == 40);

constexpr uint32_t kAudioTraceCaptureFrames = 4194304;
constexpr uint32_t kAudioTraceEventCount = 524288;
constexpr uint32_t kAudioTraceSnapshotCount = 4096;

// Producer id of the frames produced from now on (1 while the runtime runs
// the audio processor itself).
void audio_trace_set_producer(uint32_t producer);

// Hooks.
void audio_trace_on_sample(int16_t left, int16_t right, bool dropped, uint32_t fill);
void audio_trace_on_consume(uint32_t old_read_count, uint32_t n, uint32_t left);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_output_underflow(uint32_t available);
void audio_trace_on_fast_forward_discard(uint32_t n, uint32_t left);
void audio_trace_on_timeline_reset(uint32_t fill);
// kind 1: frame-end sync, kind 0: port-read sync.
void audio_trace_on_guest_sync(int kind, uint64_t clocks);
void audio_trace_on_pace(bool active, uint64_t clocks);
void audio_trace_on_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_apply(uint8_t port, uint8_t value);
void audio_trace_on_spc_port_read(uint8_t port, uint8_t value);
// n reads of the same value in a row (n >= 1), as n of the above.
void audio_trace_on_spc_port_reads(uint8_t port, uint8_t value, uint64_t n);
void audio_trace_on_spc_port_write(uint8_t port, uint8_t value);
void audio_trace_on_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_on_shadow_div(double left, double right);
void audio_trace_on_faithful_div(double x);
void audio_trace_on_echo_div(double x);
void audio_trace_on_brr_compare(uint16_t address, uint8_t header, uint8_t index, int32_t decoded, int32_t recomputed,
                                int32_t s1, int32_t s2);
// The same reports for several values at once, in order: faithfulness and
// echo differences in sample units (each reported as the difference /
// 32,768), and the 16 compared samples of one BRR block (indexes 0-15).
void audio_trace_on_faithful_divs(const int32_t* differences, int n);
void audio_trace_on_echo_divs(int32_t left, int32_t right);
void audio_trace_on_brr_block(uint16_t address, uint8_t header, const int32_t* decoded, const int32_t* recomputed,
                              int32_t s1, int32_t s2);

// Readers.
void audio_trace_get_stats(AudioTraceStats* destination);
uint32_t audio_trace_copy_events(uint64_t first, uint32_t n, AudioTraceEvent* destination, uint64_t* oldest);
uint32_t audio_trace_copy_snaps(uint64_t first, uint32_t n, AudioTraceSnapshot* destination, uint64_t* oldest);
void audio_trace_sample_clocks(uint64_t* produced, uint64_t* consumed);
// Copies up to n output frames of the capture ring, from frame first (or the
// oldest still held when first is older), as interleaved left, right pairs.
// Every frame the S-DSP produced is there, also those its output ring had to
// drop. Returns the frames copied; *start (when given) is the first.
uint32_t audio_trace_copy_capture(uint64_t first, uint32_t n, int16_t* destination, uint64_t* start);
uint32_t audio_trace_consume_quantum();
uint64_t audio_trace_wall_ms();
uint64_t audio_trace_wall_ns();
// Writes frames of the capture ring as a 32,040 Hz stereo 16-bit WAV file:
// from `first` (negative: the oldest still held), `count` frames (0: all).
// Returns 0, or -1 when the file cannot be created or written whole (a file
// of that name then stays as it was).
int audio_trace_dump_wav(const char* path, int64_t first, uint64_t count, uint64_t* start, uint64_t* frames);

// Replaces the monotonic clock (nanoseconds); null restores it.
void audio_trace_set_clock_for_tests(uint64_t (*clock_ns)());
void audio_trace_reset_process_state_for_tests();
