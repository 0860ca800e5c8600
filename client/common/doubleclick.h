// A list's double-click anywhere in it, on an entry or on the empty space below the entries,
// as the design's lists report it. The handler runs after the click has been handled, from
// the event loop, so that a window it opens does not run inside the mouse event.
#pragma once

#include <functional>

class QAbstractItemView;

namespace korve {

void OnDoubleClick(QAbstractItemView* list, std::function<void()> handler);

}  // namespace korve
