/*
 * Hands out handles from a process-wide atomic counter, the first being 1.
 */
#include "Device/ZEDidivuriv/Utilities/Graphics/DrawingRecords.h"

#include <atomic>

namespace QV
{
int NewDrawingRecordHandle()
{
    static std::atomic<int> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
} // namespace QV
