// The variant's listings of routines whose guest code is the same in the
// mod image as in the player's image: every byte equals the game listing's
// byte at the same address.
#include "game/actors/actors_actor_loop.image.h"
#include "game/actors/actors_keep_alive.image.h"
#include "game/actors/actors_left_edge_windows.image.h"
#include "game/actors/actors_offscreen_despawn.image.h"
#include "game/camera/camera_camera_init.image.h"
#include "game/camera/camera_camera_init23.image.h"
#include "game/camera/camera_tilemap_columns.image.h"
#include "game/camera/camera_tilemap_rows.image.h"
#include "game/camera/camera_tilemap_uploads.image.h"
#include "game/hud_oam/hud_oam_late_draw.image.h"
#include "game/hud_oam/hud_oam_oam_frame.image.h"
#include "game/placed_objects/placed_objects_groups.image.h"
#include "game/placed_objects/placed_objects_sections.image.h"
#include "game/placed_objects/placed_objects_sprite_layer_draw.image.h"
#include "game/placed_objects/placed_objects_sprite_layer_frame.image.h"
#include "game/placed_objects/placed_objects_spawn_handlers.image.h"
#include "game/placed_objects/placed_objects_triggers.image.h"
#include "game/placed_objects/placed_objects_walks.image.h"
#include "game/placed_objects/placed_objects_window.image.h"
#include "game/sprites/sprites_sprite_layer.image.h"
#include "variant/tests/variant_fixture.h"
#include "game/world_map/world_map_map_sprites.image.h"
#include "variant/variant_actor_loop.image.h"
#include "variant/variant_late_draw_sprite.image.h"
#include "variant/variant_oam_frame_starts.image.h"
#include "variant/variant_camera_first_screen.image.h"
#include "variant/variant_tilemap_column_builds.image.h"
#include "variant/variant_tilemap_column_uploads.image.h"
#include "variant/variant_tilemap_row_builds.image.h"
#include "variant/variant_actor_sprite_layer.image.h"
#include "variant/variant_sprite_layer_drawer.image.h"
#include "variant/variant_sprite_layer_walk.image.h"
#include "variant/variant_despawn_placed.image.h"
#include "variant/variant_despawn_windows.image.h"
#include "variant/variant_scanner_groups.image.h"
#include "variant/variant_scanner_kinds.image.h"
#include "variant/variant_scanner_sections.image.h"
#include "variant/variant_scanner_triggers.image.h"
#include "variant/variant_scanner_walks.image.h"
#include "variant/variant_scanner_window.image.h"

namespace {

// The check runs one way: the game listing's bytes go into a map by address, then each byte of the
// variant listing is looked up there. A game listing may therefore hold more than its variant
// counterpart, but a variant byte at an address the game side lacks is a failure. If the game
// covers $808000-$80800F and the variant $808004-$808007, four bytes are compared and the other
// twelve play no part. A variant listing that yields no bytes fails too, so an empty one cannot
// pass unnoticed.
TEST(VariantListings, SameGuestCodeAsTheGameListings) {
  // Both members have the same type, so swapping them in a row still compiles but turns the check
  // round: the game's extra bytes would then be reported as found in no listing.
  struct Pair {
    // References, so a row refers to the listing objects themselves and copies no image data.
    const qel_test::ListingImage& variant;
    const qel_test::ListingImage& game;
  };
  // Rows are for variant listings whose addresses all lie within a single game listing; one drawn
  // from several needs the list form used after the loop.
  const Pair pairs[] = {
      {qel_listing::variant_scanner_window, qel_listing::placed_objects_window},
      {qel_listing::variant_scanner_kinds, qel_listing::placed_objects_spawn_handlers},
      {qel_listing::variant_scanner_groups, qel_listing::placed_objects_groups},
      {qel_listing::variant_scanner_triggers, qel_listing::placed_objects_triggers},
      {qel_listing::variant_scanner_walks, qel_listing::placed_objects_walks},
      {qel_listing::variant_scanner_sections, qel_listing::placed_objects_sections},
      {qel_listing::variant_despawn_placed, qel_listing::actors_offscreen_despawn},
      {qel_listing::variant_sprite_layer_walk, qel_listing::placed_objects_sprite_layer_frame},
      {qel_listing::variant_sprite_layer_drawer, qel_listing::placed_objects_sprite_layer_draw},
      {qel_listing::variant_actor_sprite_layer, qel_listing::sprites_sprite_layer},
      {qel_listing::variant_actor_loop, qel_listing::actors_actor_loop},
      {qel_listing::variant_late_draw_sprite, qel_listing::hud_oam_late_draw},
      {qel_listing::variant_tilemap_column_builds, qel_listing::camera_tilemap_columns},
      {qel_listing::variant_tilemap_column_uploads, qel_listing::camera_tilemap_uploads},
      {qel_listing::variant_tilemap_row_builds, qel_listing::camera_tilemap_rows},
  };
  // The expectations inside are non-fatal, so one mismatch does not hide those in later pairs;
  // each message carries the variant listing's path, which tells the pairs apart without a trace.
  for (const Pair& p : pairs) variant_test::expect_same_code(p.variant, p.game);
  // The two game listings are merged into one address map before comparing, so a byte may come
  // from either. Checked against one alone, addresses held only by the other would fail. Where
  // both list an address, the later listing's byte is the one compared.
  variant_test::expect_same_code_in(qel_listing::variant_camera_first_screen,
                                    {&qel_listing::camera_camera_init, &qel_listing::camera_camera_init23});
  variant_test::expect_same_code_in(qel_listing::variant_oam_frame_starts,
                                    {&qel_listing::hud_oam_oam_frame, &qel_listing::world_map_map_sprites});
  // The three camera-window tests come from two of the game's families.
  variant_test::expect_same_code_in(qel_listing::variant_despawn_windows,
                                    {&qel_listing::actors_keep_alive, &qel_listing::actors_left_edge_windows});
}

}  // namespace
