#pragma once

#include <QString>

// Removes a folder with everything below it, depth first. A file that cannot be deleted at the
// first try gets its owner's write permission (and its folder's) back and a second try. Symbolic
// links are removed as links: the removal never follows one out of the tree. Returns whether
// the folder itself is gone; a missing folder is no error but answers false.
bool removeFolderTree(const QString& folder);
