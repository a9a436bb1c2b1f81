// Margin proxies: chosen placed actors drawn in the widened margins. (Only
// what the save-state extra data and the view settings use is declared here
// so far.)
#pragma once

#include <cstddef>

// Forgets every proxy record and the scene they belong to.
void Qel1MarginProxyReset();
// The "MPX1" blob of the proxy records: 920 bytes.
size_t Qel1MarginProxySnapshotSize();
bool Qel1MarginProxySnapshotSave(void* buffer, size_t size);
bool Qel1MarginProxySnapshotLoad(const void* blob, size_t size);
