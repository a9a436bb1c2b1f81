// The variant program's dispatch table, made at compile time from the game's
// routine lists and the variant's own (variant/*.lst): the game's records
// with the variant's routines routed to their bodies and the variant's new
// routines added. Also the plain-named dispatchers of the variant's routines.
#include "game/bodies.h"
#include "game/plain_dispatch.h"
#include "variant/dispatch_merge.h"
#include "variant/routines.h"

namespace {

using qel_variant::ListedRecord;

// Packs the four body flags, each 0 or 1, into bits 0 to 3: (1, 0, 0, 1) gives 1 | 8 = 9. Zero
// means a routine without bodies, which variant_lists_agree() refuses in the variant's list.
constexpr uint8_t modes_of(int m0x0, int m0x1, int m1x0, int m1x1) {
  return static_cast<uint8_t>(m0x0 | m0x1 << 1 | m1x0 << 2 | m1x1 << 3);
}

// Turns each list row into one array element; the trailing comma lets the included rows follow one
// another.
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                                       \
  ListedRecord{RecompDispatchEntry{address,                                                                      \
                                   {QEL_BODY(name, M0X0, m0x0), QEL_BODY(name, M0X1, m0x1),                      \
                                    QEL_BODY(name, M1X0, m1x0), QEL_BODY(name, M1X1, m1x1)},                     \
                                   0},                                                                           \
               #name, modes_of(m0x0, m0x1, m1x0, m1x1)},
// The closing empty record keeps the array valid even if the list has no rows. The counts below
// leave it out.
constexpr ListedRecord kGame[] = {
#include "game/all_routines.inc"
    ListedRecord{RecompDispatchEntry{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}, "", 0},
};
#undef QEL_ROUTINE

#define QEL_VARIANT_BODY_0(name, mode) nullptr
#define QEL_VARIANT_BODY_1(name, mode) qel_variant::name##_##mode
// Pastes the flag onto the macro name, so it must arrive as the token 0 or 1: 1 names a body such
// as qel_variant::CODE_BF8000_M0X0, 0 gives nullptr.
#define QEL_VARIANT_BODY(name, mode, has) QEL_VARIANT_BODY_##has(name, mode)
#define QEL_ROUTINE(name, address, m0x0, m0x1, m1x0, m1x1)                                                       \
  ListedRecord{RecompDispatchEntry{address,                                                                      \
                                   {QEL_VARIANT_BODY(name, M0X0, m0x0), QEL_VARIANT_BODY(name, M0X1, m0x1),      \
                                    QEL_VARIANT_BODY(name, M1X0, m1x0), QEL_VARIANT_BODY(name, M1X1, m1x1)},     \
                                   0},                                                                           \
               #name, modes_of(m0x0, m0x1, m1x0, m1x1)},
constexpr ListedRecord kVariant[] = {
#include "variant/all_routines.inc"
    ListedRecord{RecompDispatchEntry{0xFFFFFFFFu, {nullptr, nullptr, nullptr, nullptr}, 0}, "", 0},
};
#undef QEL_ROUTINE

constexpr size_t kGameCount = std::size(kGame) - 1;
constexpr size_t kVariantCount = std::size(kVariant) - 1;
// merge_tables() relies on this: two variant routines at one new address would both be added, and
// at a game address the later one would silently win.
static_assert(qel_variant::variant_lists_agree(kGame, kVariant, kGameCount, kVariantCount),
              "variant routine lists: a routine without bodies, a duplicate address, or a routine at a game "
              "routine's address under another name");
// With 5 game routines and 3 variant ones, 2 of them at game addresses, this is 5 + 1 = 6. It must
// match the number of records merge_tables() fills, since the empty record goes at index kCount,
// after the sorted part.
constexpr size_t kCount = kGameCount + qel_variant::added_count(kGame, kVariant, kGameCount, kVariantCount);
constexpr std::array<RecompDispatchEntry, kCount + 1> kSorted =
    qel_variant::merge_tables<kCount>(kGame, kVariant, kGameCount, kVariantCount);

}  // namespace

// The extern declarations in variant/routines.h give these two constants external linkage; without
// them, const at namespace scope would stay local to this source.
const RecompDispatchEntry* const g_variant_dispatch_table = kSorted.data();
const size_t g_variant_dispatch_table_count = kCount;

// The view's count leaves out the closing empty record. kSorted has static storage, so the pointer
// stays valid for the whole run.
void qel1_install_variant_dispatch_table() { recomp_dispatch_set_view({kSorted.data(), kCount}); }

namespace qel_variant {

// Plain-named dispatchers: the body for the live flags, else the interpreter.
#define QEL_ROUTINE QEL_PLAIN_DISPATCHER
#include "variant/all_routines.inc"
#undef QEL_ROUTINE

}  // namespace qel_variant
