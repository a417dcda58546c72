/*
 * Keeps a gain matrix in two pool copies, one laid out by rows and one by columns, plus a separate
 * run of its diagonal. Writes of gains go through Store, which keeps the three in step, and
 * UpdateMasks then rescans the row to refresh its three mask bits. A new editing path needs both
 * calls, in that order. Resize discards the old contents before it builds the new ones.
 */
#include "Device/Streaming/Usb/Formats/GainMatrix.h"

#include "Device/Streaming/Usb/Formats/PoolAllocator.h"

#include <cstring>

namespace
{
template <class T> T* AllocateZeroed(uint64_t count)
{
    const size_t bytes = static_cast<size_t>(count) * sizeof(T);
    void* p = ExAllocatePoolWithTag(NonPagedPoolNx, bytes, kGeneralPoolTag);
    if (p)
        std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}

template <class T> void FreeArray(T*& p)
{
    if (p)
        ExFreePoolWithTag(p, kGeneralPoolTag);
    p = nullptr;
}
} // namespace

GainMatrix::~GainMatrix()
{
    Free();
}

void GainMatrix::Free()
{
    FreeArray(entries);
    FreeArray(rowPointers);
    FreeArray(transposed);
    FreeArray(columnPointers);
    rowCount = columnCount = 0;
    identityRows = zeroRows = diagonalRows = 0;
    std::memset(diagonal, 0, sizeof diagonal);
}

bool GainMatrix::Resize(uint64_t rows, uint64_t columns)
{
    if (rows > kMaxRows)
        return false;
    Free();
    if (rows == 0 || columns == 0)
        return true;
    // Dividing by kMaxRows as well bounds rows * columns * 8 for any accepted row count, so
    // neither the products below nor the byte count can wrap.
    if (columns > SIZE_MAX / sizeof(int64_t) / kMaxRows)
        return false;
    entries = AllocateZeroed<int64_t>(rows * columns);
    rowPointers = AllocateZeroed<int64_t*>(rows);
    transposed = AllocateZeroed<int64_t>(rows * columns);
    columnPointers = AllocateZeroed<int64_t*>(columns);
    // Checked once after all four requests, since Free skips null pointers and so can undo any mix
    // of successes.
    if (!entries || !rowPointers || !transposed || !columnPointers)
    {
        Free();
        return false;
    }
    rowCount = rows;
    columnCount = columns;
    for (uint64_t r = 0; r < rows; ++r)
        rowPointers[r] = entries + r * columns;
    for (uint64_t c = 0; c < columns; ++c)
        columnPointers[c] = transposed + c * rows;
    for (uint64_t r = 0; r < rows && r < columns; ++r)
        Store(r, r, kUnity);
    for (uint64_t r = 0; r < rows; ++r)
        UpdateMasks(r);
    return true;
}

void GainMatrix::Store(uint64_t row, uint64_t column, int64_t gain)
{
    // Callers check the bounds first. Row is then below kMaxRows, which also keeps the write to
    // diagonal in range.
    rowPointers[row][column] = gain;
    columnPointers[column][row] = gain;
    if (row == column)
        diagonal[row] = gain;
}

void GainMatrix::UpdateMasks(uint64_t row)
{
    // A row at or past columnCount has no diagonal entry, so it can't be identity. In a 3 by 2
    // matrix, row 2 starts as zero and diagonal-only.
    bool identity = row < columnCount;
    bool zero = true;
    bool onlyDiagonal = true;
    for (uint64_t c = 0; c < columnCount; ++c)
    {
        const int64_t g = rowPointers[row][c];
        zero = zero && g == 0;
        identity = identity && g == (c == row ? kUnity : 0);
        onlyDiagonal = onlyDiagonal && (c == row || g == 0);
    }
    // The 1 must be 64 bits wide, as row can reach 63.
    const uint64_t bit = uint64_t{1} << row;
    identityRows = identity ? identityRows | bit : identityRows & ~bit;
    zeroRows = zero ? zeroRows | bit : zeroRows & ~bit;
    diagonalRows = onlyDiagonal ? diagonalRows | bit : diagonalRows & ~bit;
}

bool GainMatrix::SetEntry(uint64_t row, uint64_t column, int64_t gain)
{
    if (row >= rowCount || column >= columnCount)
        return false;
    Store(row, column, gain);
    UpdateMasks(row);
    return true;
}

HRESULT GainMatrix::SetRow(uint64_t row, uint64_t firstColumn, uint64_t count, const int64_t* gains)
{
    // Subtracting avoids a sum that could wrap: with 40 columns, firstColumn 39 and count 2, 2 > 1
    // fails.
    if (row >= rowCount || firstColumn > columnCount || count > columnCount - firstColumn)
        return E_FAIL;
    if (count != 0 && !gains)
        return E_INVALIDARG;
    for (uint64_t i = 0; i < count; ++i)
        Store(row, firstColumn + i, gains[i]);
    UpdateMasks(row);
    return S_OK;
}

bool GainMatrix::FillBlock(uint64_t firstRow, uint64_t rows, uint64_t firstColumn, uint64_t columns,
                           uint32_t pattern, int64_t gain)
{
    if (firstRow > rowCount || rows > rowCount - firstRow || firstColumn > columnCount ||
        columns > columnCount - firstColumn)
        return false;
    if (pattern > FillOdd)
        return false;
    for (uint64_t i = 0; i < rows; ++i)
    {
        for (uint64_t j = 0; j < columns; ++j)
        {
            bool set = true;
            switch (pattern)
            {
            case FillDiagonal:
                // Patterns count from the block's corner, not the matrix's. Entries that miss the
                // pattern are overwritten with zero.
                set = i == j;
                break;
            case FillEven:
                set = (i + j) % 2 == 0;
                break;
            case FillOdd:
                set = (i + j) % 2 == 1;
                break;
            default:
                break;
            }
            Store(firstRow + i, firstColumn + j, set ? gain : 0);
        }
        UpdateMasks(firstRow + i);
    }
    return true;
}
