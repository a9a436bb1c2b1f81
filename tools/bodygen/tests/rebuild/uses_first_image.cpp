/*
 * Reads the address of the first listing's first chunk, which must exist.
 */
#include "lists/lists_first.image.h"

unsigned first_image_start() { return qel_listing::lists_first.chunks[0].address; }
