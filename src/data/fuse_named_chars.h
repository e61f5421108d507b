// `dmerge *`: characters of the loaded data set that bear the same name are
// fused: the later one's cells fill the earlier one's missing cells, its
// states are mapped onto the earlier one's by their names, and it is made
// inactive and loses its names.
#pragma once

void fuse_named_chars();
