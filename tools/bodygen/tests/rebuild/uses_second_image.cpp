/*
 * Reads the address of the second listing's first chunk, which must exist.
 */
#include "lists/lists_second.image.h"

unsigned second_image_start() { return qel_listing::lists_second.chunks[0].address; }
