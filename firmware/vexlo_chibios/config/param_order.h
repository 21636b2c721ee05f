// The order of the parameters in the stored image. It is part of the storage format: the layout
// hash covers the names in this order, so a device keeps its saved values only while this table
// and the set of declared parameters stay the same.
#pragma once

namespace os::config {

// Position of a name in the stored image, or -1 for a name the table does not list.
int registrationRank(const char* name);

}  // namespace os::config
