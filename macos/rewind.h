// Rewind history and quick-save slots.
#pragma once

// Drops the rewind history and its scratch record.
void ClearRewind();
