// The HD material pack as outside input: a complete pack loads with its
// messages; damaged and hostile files are skipped or refused with messages
// naming them, nothing is half loaded, and the game goes on (HD off when the
// pack as a whole fails).
#include <sys/stat.h>
#include <unistd.h>

#include "host/hd_pack.h"
#include "host/tests/hd_fixture.h"

namespace {

using hd_test::fake_key;
using hd_test::HdTest;
using hd_test::PackWriter;
using namespace qel1hd;

class HdPack : public HdTest {
 protected:
  // The base SetUp clears the HD variables, so it must run before the ones this fixture needs are
  // set.
  void SetUp() override {
    HdTest::SetUp();
    pack.dir = dir.path();
    hd_test::enable_preloaded_pack(dir.path());
    setenv("QEL1_HD_EXACT_CENTERS", "1", 1);
    setenv("QEL1_HD_CONNECTED_WORLD", "1", 1);
  }
  // Loads the pack as the first enabled preparation does; returns stderr.
  std::string load() {
    // The configuration is read from the environment on each call, so a test can change a variable
    // between loads. A second load in one test follows a reset of the process state.
    HdReadConfiguration();
    testing::internal::CaptureStderr();
    HdLoadPack();
    return testing::internal::GetCapturedStderr();
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // A connected world file whose every cell names `key`.
  std::vector<uint8_t> world(const std::string& key, int cols0 = 2, int rows = 1) const {
    // Layout: eight magic bytes, columns and rows of three layers, 256 colour words, then the
    // cells of all layers, with a 64-character key and 4096 bytes in each.
    std::vector<uint8_t> out(reinterpret_cast<const uint8_t*>("ZTHWv002"), reinterpret_cast<const uint8_t*>("ZTHWv002") + 8);
    const int cols[3] = {cols0, 1, 1};
    for (int l = 0; l < 3; ++l) {
      hd_test::put_le32(&out, static_cast<uint32_t>(cols[l]));
      hd_test::put_le32(&out, static_cast<uint32_t>(rows));
    }
    // Colour i carries its own index in the low byte, so a test can tell that entry 7 of the
    // loaded map came from word 7.
    for (int i = 0; i < 256; ++i) hd_test::put_le32(&out, 0xFF000000u | static_cast<uint32_t>(i));
    // The first layer has cols0 columns and the other two have one each: the default 2 x 1 gives 2
    // + 2 = 4 cells, and 3 x 2 gives 6 + 4 = 10. A negative cols0 counts as no cells here, though
    // the header still carries it.
    const int cells = std::max(cols0, 0) * rows + 2 * rows;
    for (int c = 0; c < cells; ++c) {
      out.insert(out.end(), key.begin(), key.end());
      out.insert(out.end(), 4096, 0);
    }
    return out;
  }

  qel_test::TempDir dir;
  PackWriter pack;
};

TEST_F(HdPack, CompletePackLoadsEveryPartWithItsMessages) {
  const std::string block = fake_key('1');
  const std::string object = fake_key('2');
  pack.solid(block, 32, 32, 0xFF112233u);
  pack.solid(object, 3, 3, 0xFF445566u);
  pack.preload({block, object});
  pack.index("background-centers.txt", "ZTHCv001", {{fake_key('a'), block}});
  pack.index("object-silhouettes.txt", "ZTHOs001", {{fake_key('b'), object}});
  std::vector<uint8_t> bases(reinterpret_cast<const uint8_t*>("ZTHDb001"), reinterpret_cast<const uint8_t*>("ZTHDb001") + 8);
  // One record: the object's key, its width and height as 16-bit words, then 3 x 3 = 9 colours
  // numbered 0 to 8. The size has to equal that of the material in the pack.
  hd_test::put_le32(&bases, 1);
  bases.insert(bases.end(), object.begin(), object.end());
  hd_test::put_le16(&bases, 3);
  hd_test::put_le16(&bases, 3);
  for (int i = 0; i < 9; ++i) hd_test::put_le32(&bases, 0xFF000000u | static_cast<uint32_t>(i));
  qel_test::write_file(dir.file("object-bases.bin"), bases);
  // 4902912 bytes are 1368 x 896 pixels of four bytes, the full size of a wide plate. No treehouse
  // plate is written, so the same message must report that one as unavailable.
  qel_test::write_file(dir.file("fixed-hoard-wide.bgra"), std::vector<uint8_t>(4902912, 0x7F));
  qel_test::write_file(dir.file("connected-world.bin"), world(block));
  qel_test::write_file(dir.file("connected-cave.bin"), world(block, 3, 2));

  const std::string out = load();
  // Materials are held at four times their size in both directions: 32 x 32 becomes 128 x 128 x 4
  // = 65536 bytes and 3 x 3 becomes 12 x 12 x 4 = 576, together 66112.
  EXPECT_TRUE(has(out, "[hd-scene] preloaded 2 materials (66112 bytes); gameplay texture reads disabled\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] exact center index loaded (1 entries)\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] object silhouette index loaded (1 entries)\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] fixed plates hoard=loaded treehouse=unavailable\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] connected world loaded\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] cave world loaded\n")) << out;
  ASSERT_EQ(s_pack_count, 2u);
  // Entry 1 is the object, whose key follows the block's, and index 8 is the last of its nine base
  // colours.
  EXPECT_EQ(s_pack_entries[1].base[8], 0xFF000008u);
  EXPECT_EQ(s_cave.layers[0].cols, 3);
  // Cell 5 is the last of the cave's 3 x 2 first layer. Comparing pointers, not pixels, shows that
  // the cell shares the material's memory.
  EXPECT_EQ(s_cave.layers[0].cells[5].hd, s_pack_entries[0].hd);  // borrowed from the pack
  EXPECT_EQ(s_world.color_map[7], 0xFF000007u);
  EXPECT_TRUE(s_scene_enabled);
}

// One faulty list: the whole text of preload.txt and a part of the message that must name the
// fault.
struct PreloadCase {
  const char* name;
  std::string text;
  const char* message;
};

TEST_F(HdPack, MalformedPreloadListsRefuseThePackAndTurnTheSceneOff) {
  const std::string a = fake_key('1');
  const std::string b = fake_key('2');
  const std::vector<PreloadCase> cases = {
      {"further token after the count", "ZTHPv001 1 x\n" + a + "\n", "header has more than a count"},
      {"count zero", "ZTHPv001 0\n", "header count is not 1..65536"},
      {"count above the limit", "ZTHPv001 65537\n", "header count is not 1..65536"},
      {"negative count", "ZTHPv001 -1\n" + a + "\n", "header count is not 1..65536"},
      {"wrong magic", "ZTHPv002 1\n" + a + "\n", "header does not begin with"},
      {"second key not above the first", "ZTHPv001 2\n" + b + "\n" + a + "\n", "line 3 is not above"},
      {"duplicate keys", "ZTHPv001 2\n" + a + "\n" + a + "\n", "line 3 is not above"},
      {"upper-case key", "ZTHPv001 1\n" + std::string(64, 'A') + "\n", "line 2 is not 64 lowercase"},
      {"fewer lines than the count", "ZTHPv001 3\n" + a + "\n" + b + "\n", "fewer key lines than the count"},
      {"a line after the last key", "ZTHPv001 1\n" + a + "\n\n", "data after the last key"},
      {"no line feed after the key", "ZTHPv001 1\n" + a, "fewer key lines"},
  };
  for (const PreloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    hd_scene_reset_process_state_for_tests();
    // Both materials exist and are well formed, so a refusal can come from the list alone.
    pack.solid(a, 1, 1, 0xFF000001u);
    pack.solid(b, 1, 1, 0xFF000002u);
    qel_test::write_text(dir.file("preload.txt"), c.text);
    const std::string out = load();
    EXPECT_TRUE(has(out, c.message)) << out;
    EXPECT_TRUE(has(out, "preload.txt refused")) << out;
    EXPECT_TRUE(has(out, "[hd-scene] preload failed; using original pixels without gameplay texture reads\n")) << out;
    // A refused list leaves no entry, no array and no counted bytes behind, even where its first
    // keys were good.
    EXPECT_EQ(s_pack_count, 0u);
    EXPECT_EQ(s_pack_entries, nullptr);
    EXPECT_EQ(s_resident_bytes, 0u);
    EXPECT_FALSE(s_scene_enabled);
  }
}

struct RasterCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* reason;  // nullptr: accepted
};

TEST_F(HdPack, RasterFilesAreCheckedBeforeAllocationAndBadOnesSkippedByName) {
  // Builds a file whose header states w x h but which holds the given number of pixels, so the
  // stated and the real length can be made to differ.
  auto header = [](int w, int h, size_t pixels) {
    std::vector<uint8_t> out = hd_test::raster_bytes(w, h, {});
    out.resize(out.size() + 4 * pixels, 0xAB);
    return out;
  };
  std::vector<uint8_t> trailing = header(4, 4, 16);
  trailing.push_back(0);
  std::vector<uint8_t> magic = header(4, 4, 16);
  magic[7] = '2';
  // 1368 x 896 is the largest size taken, and 1372 is the next multiple of four in width. The
  // 65532 x 65532 header promises about 17 GB, so it must be turned down by its dimensions before
  // memory is asked for. An 8 x 8 image needs 64 pixels, and 63 leave it four bytes short.
  const std::vector<RasterCase> cases = {
      {"widest and tallest", header(1368, 896, 1368 * 896), nullptr},
      {"1372 wide", header(1372, 4, 1372 * 4), "dimensions outside"},
      {"height 6", header(4, 6, 24), "dimensions outside"},
      {"huge dimensions with a short file", header(65532, 65532, 0), "dimensions outside"},
      {"truncated pixels", header(8, 8, 63), "file length does not match"},
      {"bytes after the pixels", trailing, "file length does not match"},
      {"truncated header", std::vector<uint8_t>{'Z', 'T', 'H', 'D'}, "truncated header"},
      {"wrong magic", magic, "bad magic"},
  };
  const std::string good = fake_key('0');
  const std::string tested = fake_key('5');
  for (const RasterCase& c : cases) {
    SCOPED_TRACE(c.name);
    hd_scene_reset_process_state_for_tests();
    // A good neighbour is loaded beside the tested file in each round, to show that one bad raster
    // costs the pack that raster alone and the scene stays on.
    pack.solid(good, 1, 1, 0xFF010203u);
    qel_test::write_file(dir.file(tested + ".zthd"), c.bytes);
    pack.preload({good, tested});
    const std::string out = load();
    EXPECT_TRUE(s_scene_enabled);
    if (c.reason == nullptr) {
      EXPECT_EQ(s_pack_count, 2u) << out;
      EXPECT_FALSE(has(out, "skipped")) << out;
      continue;
    }
    EXPECT_TRUE(has(out, "[hd-scene] skipped " + dir.file(tested + ".zthd") + ": " + c.reason)) << out;
    ASSERT_EQ(s_pack_count, 1u) << out;
    EXPECT_EQ(std::string(s_pack_entries[0].key), good);
    // The bytes of the skipped file are not counted: what remains is the good 1 x 1 material,
    // stored as 4 x 4 pixels of four bytes.
    EXPECT_EQ(s_resident_bytes, 64u);
  }
}

TEST_F(HdPack, NoFileMayLeadOutOfThePackOrBlockTheLoad) {
  const std::string good = fake_key('0');
  const std::string linked = fake_key('1');
  const std::string fifo = fake_key('2');
  qel_test::TempDir outside;
  pack.solid(good, 1, 1, 0xFF010203u);
  // The link's target is a valid raster, so the skip below can be due only to the link, not to the
  // contents.
  qel_test::write_file(outside.file("secret.zthd"), hd_test::raster_bytes(4, 4, std::vector<uint32_t>(16, 1)));
  ASSERT_EQ(symlink(outside.file("secret.zthd").c_str(), dir.file(linked + ".zthd").c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer. None comes here, so a plain blocking
  // open would hang the test.
  ASSERT_EQ(mkfifo(dir.file(fifo + ".zthd").c_str(), 0600), 0);
  pack.preload({good, linked, fifo});
  const std::string out = load();
  EXPECT_TRUE(has(out, "skipped " + dir.file(linked + ".zthd") + ": does not open as a regular file")) << out;
  EXPECT_TRUE(has(out, "skipped " + dir.file(fifo + ".zthd") + ": does not open as a regular file")) << out;
  EXPECT_EQ(s_pack_count, 1u);
  // Names joined to the pack folder never leave it.
  char path[256];
  // A parent step, a subfolder and an empty name are all refused, while a plain file name is
  // joined with one slash.
  EXPECT_FALSE(HdJoinPath(path, sizeof(path), "/pack", "../x"));
  EXPECT_FALSE(HdJoinPath(path, sizeof(path), "/pack", "a/b"));
  EXPECT_FALSE(HdJoinPath(path, sizeof(path), "/pack", ""));
  EXPECT_TRUE(HdJoinPath(path, sizeof(path), "/pack", "preload.txt"));
  EXPECT_STREQ(path, "/pack/preload.txt");
}

// A pack folder that is not there (or is a file) is named as such, not as a
// list that does not open; the preload fails as for any other fault.
TEST_F(HdPack, AMissingPackFolderIsToldAsMissing) {
  qel_test::write_text(dir.file("a-file"), "x");
  // A path below a regular file, such as a-file/inside, counts as missing just like an absent
  // folder. The file itself exists and gets the other message.
  const struct {
    std::string folder;
    std::string line;
  } cases[] = {
      {dir.file("nowhere"), "[hd-scene] the pack folder " + dir.file("nowhere") + " (QEL1_HD_SCENE_PACK) is missing\n"},
      {dir.file("nowhere/deeper"),
       "[hd-scene] the pack folder " + dir.file("nowhere/deeper") + " (QEL1_HD_SCENE_PACK) is missing\n"},
      {dir.file("a-file/inside"),
       "[hd-scene] the pack folder " + dir.file("a-file/inside") + " (QEL1_HD_SCENE_PACK) is missing\n"},
      {dir.file("a-file"), "[hd-scene] the pack folder " + dir.file("a-file") + " (QEL1_HD_SCENE_PACK) is not a folder\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    hd_scene_reset_process_state_for_tests();
    // Replaces the folder set by the fixture, and must come before load(), which reads the
    // variable.
    setenv("QEL1_HD_SCENE_PACK", c.folder.c_str(), 1);
    const std::string out = load();
    EXPECT_TRUE(has(out, c.line)) << out;
    // The folder's own message stands in place of one about the list, so the list's name must not
    // appear at all.
    EXPECT_FALSE(has(out, "preload.txt")) << out;
    EXPECT_TRUE(has(out, "[hd-scene] preload failed")) << out;
    EXPECT_EQ(s_pack_count, 0u);
  }
}

// The list itself gets the same treatment as a raster: no writer ever opens this FIFO, so the test
// ends only if the load does not wait for one.
TEST_F(HdPack, APreloadListNamedByAFifoIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(dir.file("preload.txt").c_str(), 0600), 0);
  const std::string out = load();
  EXPECT_TRUE(has(out, "preload.txt does not open as a regular file")) << out;
  EXPECT_FALSE(s_scene_enabled);
}

TEST_F(HdPack, PackOfTenThousandFilesLoadsWithinTheLimitAndIsRefusedBeyondIt) {
  std::vector<std::string> keys;
  // The key is derived from the bytes of i, which gives 10000 different names without real art
  // behind them.
  for (int i = 0; i < 10000; ++i) keys.push_back(hd_test::hex_key(&i, sizeof(i)));
  for (const std::string& k : keys) pack.solid(k, 1, 1, 0xFF000000u);
  pack.preload(keys);
  std::string out = load();
  // Each 1 x 1 material takes 4 x 4 x 4 = 64 bytes, so 10000 of them make 640000.
  EXPECT_TRUE(has(out, "[hd-scene] preloaded 10000 materials (640000 bytes)")) << out;
  EXPECT_EQ(s_pack_count, 10000u);

  // The files' sizes are summed before any is read: a pack over the limit is
  // refused without reading its art up to the limit first.
  hd_scene_reset_process_state_for_tests();
  // Room for 9999 of the 10000 materials, 639936 bytes, so the pack is over the limit by a single
  // file. Unlike a damaged raster, this refuses the whole pack.
  Qel1HdSetPackByteLimitForTests(64 * 9999);
  out = load();
  EXPECT_TRUE(has(out, "the pack's art exceeds 639936 bytes; pack refused")) << out;
  // Zero reads prove that the refusal came from the summed sizes and not from reaching the limit
  // part way through.
  EXPECT_EQ(s_file_reads, 0u);
  EXPECT_TRUE(has(out, "[hd-scene] preload failed")) << out;
  EXPECT_EQ(s_pack_count, 0u);
  EXPECT_EQ(s_resident_bytes, 0u);
  EXPECT_FALSE(s_scene_enabled);
}

TEST_F(HdPack, SkippedFilesAreNamedUpToALimitThenCounted) {
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.push_back(hd_test::hex_key(&i, sizeof(i)));
  pack.solid(keys[0], 1, 1, 0xFF000000u);
  pack.preload(keys);  // 19 rasters missing
  const std::string out = load();
  size_t named = 0;
  // Counts the messages that name a file. The closing total has its number before the word
  // "skipped", so this search does not match it, and 19 missing files give 8 names and one total.
  for (size_t at = out.find("[hd-scene] skipped "); at != std::string::npos; at = out.find("[hd-scene] skipped ", at + 1)) ++named;
  EXPECT_EQ(named, 8u) << out;
  EXPECT_TRUE(has(out, "[hd-scene] 19 pack files skipped in all\n")) << out;
  EXPECT_EQ(s_pack_count, 1u);
}

TEST_F(HdPack, IndexEntriesOutsideThePackAreSkippedAndMalformedIndexesRefused) {
  const std::string block = fake_key('1');
  const std::string small = fake_key('2');
  pack.solid(block, 32, 32, 0xFF112233u);
  pack.solid(small, 8, 8, 0xFF112233u);
  pack.preload({block, small});
  // Of the three entries the first is good, the second names a key that is not in the pack, and
  // the third names an 8 x 8 material where a centre must be 32 x 32. Two are skipped and one is
  // loaded.
  pack.index("background-centers.txt", "ZTHCv001",
             {{fake_key('a'), block}, {fake_key('b'), fake_key('9')}, {fake_key('c'), small}});
  std::string out = load();
  EXPECT_TRUE(has(out, "background-centers.txt: skipped 2 entries")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] exact center index loaded (1 entries)")) << out;

  hd_scene_reset_process_state_for_tests();
  // With its single entry skipped the index has nothing left and is reported as unavailable, not
  // as loaded with 0 entries.
  pack.index("background-centers.txt", "ZTHCv001", {{fake_key('b'), fake_key('9')}});
  out = load();
  EXPECT_TRUE(has(out, "[hd-scene] exact center index unavailable (0 entries)")) << out;

  hd_scene_reset_process_state_for_tests();
  qel_test::write_text(dir.file("background-centers.txt"),
                       "ZTHCv001 2\n" + fake_key('b') + " " + block + "\n" + fake_key('a') + " " + block + "\n");
  out = load();
  EXPECT_TRUE(has(out, "background-centers.txt refused: line 3 is not above the alias before it")) << out;
  EXPECT_EQ(s_pack_count, 2u);  // an optional file never undoes the pack list
}

TEST_F(HdPack, ObjectBasesOfAnotherSizeRemoveEveryBaseAndTheSilhouetteIndex) {
  const std::string object = fake_key('2');
  pack.solid(object, 3, 3, 0xFF445566u);
  pack.preload({object});
  pack.index("object-silhouettes.txt", "ZTHOs001", {{fake_key('b'), object}});
  std::vector<uint8_t> bases(reinterpret_cast<const uint8_t*>("ZTHDb001"), reinterpret_cast<const uint8_t*>("ZTHDb001") + 8);
  hd_test::put_le32(&bases, 1);
  bases.insert(bases.end(), object.begin(), object.end());
  // The record says 4 x 3 while the material is 3 x 3. The 4 x 3 x 4 = 48 bytes added below make
  // the file's length right for its own header, so the size mismatch is the one fault.
  hd_test::put_le16(&bases, 4);
  hd_test::put_le16(&bases, 3);
  bases.resize(bases.size() + 48, 0);
  qel_test::write_file(dir.file("object-bases.bin"), bases);
  const std::string out = load();
  // The silhouette index is sound by itself, yet it must go too: a refused base file leaves
  // neither bases nor silhouettes in use, while the scene's materials stay.
  EXPECT_TRUE(has(out, "[hd-scene] object silhouette index unavailable (0 entries)\n")) << out;
  EXPECT_TRUE(has(out, "object-bases.bin refused: record key is not in the pack at that size")) << out;
  EXPECT_EQ(s_silhouette_count, 0u);
  EXPECT_EQ(s_pack_entries[0].base, nullptr);
}

TEST_F(HdPack, WorldFilesAndPlatesAreCheckedOnTheirOwn) {
  const std::string block = fake_key('1');
  pack.solid(block, 32, 32, 0xFF112233u);
  pack.preload({block});
  // The file holds all the cells for its 169 columns, so it is the width that is refused and not
  // the length. The cave file beside it is good and must still load.
  qel_test::write_file(dir.file("connected-world.bin"), world(block, 169));
  qel_test::write_file(dir.file("connected-cave.bin"), world(block));
  // One byte more than a plate's exact size; a longer file is refused, not cut to fit.
  qel_test::write_file(dir.file("fixed-treehouse-wide.bgra"), std::vector<uint8_t>(4902913, 0));
  std::string out = load();
  EXPECT_TRUE(has(out, "[hd-scene] connected world unavailable\n")) << out;
  EXPECT_TRUE(has(out, "[hd-scene] cave world loaded\n")) << out;
  EXPECT_TRUE(has(out, "fixed-treehouse-wide.bgra is 4902913 bytes, not 4902912")) << out;
  EXPECT_TRUE(has(out, "treehouse=unavailable")) << out;
  EXPECT_EQ(s_world.layers[0].cells, nullptr);

  // A world whose length promises more cells than it holds, and one naming a
  // key that is not in the pack.
  hd_scene_reset_process_state_for_tests();
  std::vector<uint8_t> short_world = world(block);
  // One byte short of its last cell, which is enough to refuse the file before any layer is used.
  short_world.resize(short_world.size() - 1);
  qel_test::write_file(dir.file("connected-world.bin"), short_world);
  // The cave file is well formed here, but its cells name a key that the preload list does not
  // hold.
  qel_test::write_file(dir.file("connected-cave.bin"), world(fake_key('7')));
  out = load();
  EXPECT_TRUE(has(out, "connected-world.bin refused: file length does not match its layers")) << out;
  EXPECT_TRUE(has(out, "connected-cave.bin refused: cell key is not a 32 x 32 material of the pack")) << out;
  // The cave loaded in the first half of the test; after the reset and the refusal no cells of it
  // may remain.
  EXPECT_EQ(s_cave.layers[0].cells, nullptr);
}

TEST_F(HdPack, TheGameRunsOnWithHdOffAfterAHostilePack) {
  hd_test::Scene scene;
  // The header counts one key and two follow, so the list is refused as a whole.
  qel_test::write_text(dir.file("preload.txt"), "ZTHPv001 1\n" + fake_key('1') + "\n" + fake_key('2') + "\n");
  setenv("QEL1_HD_SPRITES", "1", 1);
  testing::internal::CaptureStderr();
  // load() is not called here: the pack is read while the scene draws, and later frames must run
  // on after the failure.
  for (int frame = 0; frame < 3; ++frame) scene.draw();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(has(out, "[hd-scene] preload failed")) << out;
  EXPECT_FALSE(s_scene_enabled);
  EXPECT_FALSE(s_scene_active);
  // A size of 0 means that there is no GPU record for this picture, so the plain picture below has
  // to serve.
  EXPECT_EQ(Qel1HdSceneGpuFrameSize(scene.pixels.data(), 256, 224), 0u);
  int scale = 0;
  const uint32_t* picture = Qel1HdPresent(scene.pixels.data(), 256, 224, &scale);
  ASSERT_EQ(scale, 4);
  // The picture is 4 x 256 = 1024 pixels wide. Native pixel (50, 100) covers columns 200 to 203
  // and rows 400 to 403, and the sample at column 201, row 402 must show its colour unchanged.
  EXPECT_EQ(picture[(4 * 100 + 2) * 1024 + 4 * 50 + 1], scene.pixels[100 * 256 + 50]);
}

}  // namespace
