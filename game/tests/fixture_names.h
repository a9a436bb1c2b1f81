// The kit's names that most game fixtures use unqualified: a fixture's
// namespace takes them with `using namespace qel_test::fixture_names;`.
#pragma once

#include "testsupport/body_checks.h"
#include "testsupport/diff_harness.h"
#include "testsupport/listing_image.h"

namespace qel_test::fixture_names {

using qel_test::DiffHarness;
using qel_test::expect_same_when_cut;
using qel_test::ListingImage;
using qel_test::MachineOutcome;
using qel_test::RunOptions;
using qel_test::RunWay;
using qel_test::run_both;
using qel_test::word;
using qel_test::writes_to;

}  // namespace qel_test::fixture_names
