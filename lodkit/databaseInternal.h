#pragma once
// Shared between the data buffer's two source files.

namespace lodkit_db
{
// Bytes per cell of types 0..6 (1, 2, 4, 3, 4, 3, 4); 0 for other types.
int cell_size(int type);
// The module name of the data buffer's reports.
const char* source_name();
} // namespace lodkit_db
