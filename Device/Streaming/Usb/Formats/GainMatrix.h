// Gains from sources (rows) to destination channels (columns), signed 32.32 fixed point. Rows
// that are exactly identity or all zero are marked so that a mixer can skip them, and rows with
// nothing off the diagonal so that a volume's matrix is known as one without a scan.
#pragma once

#include "Platform/Kernel/NtTypes.h"

#include <cstdint>

class GainMatrix
{
public:
    static constexpr uint64_t kMaxRows = 64;
    static constexpr int64_t kUnity = 0x100000000ll;

    enum FillPattern : uint32_t
    {
        FillAll = 0,
        FillDiagonal = 1,
        FillEven = 2, // where row + column (within the block) is even
        FillOdd = 3,
    };

    GainMatrix() = default;
    ~GainMatrix();
    GainMatrix(const GainMatrix&) = delete;
    GainMatrix& operator=(const GainMatrix&) = delete;

    // Identity on the diagonal, zero elsewhere. False above kMaxRows or when the pool is
    // exhausted; the matrix is then empty.
    bool Resize(uint64_t rows, uint64_t columns);
    bool SetEntry(uint64_t row, uint64_t column, int64_t gain);
    // E_FAIL when the row or the columns lie outside the matrix.
    HRESULT SetRow(uint64_t row, uint64_t firstColumn, uint64_t count, const int64_t* gains);
    // Sets every entry of the block by the pattern; false (and nothing set) when the block does
    // not lie inside the matrix or the pattern is unknown.
    bool FillBlock(uint64_t firstRow, uint64_t rowCount, uint64_t firstColumn, uint64_t columnCount,
                   uint32_t pattern, int64_t gain);

    uint64_t RowCount() const { return rowCount; }
    uint64_t ColumnCount() const { return columnCount; }
    const int64_t* const* RowPointers() const { return rowPointers; }
    const int64_t* Row(uint64_t row) const { return rowPointers[row]; }
    const int64_t* Column(uint64_t column) const { return columnPointers[column]; }
    int64_t Entry(uint64_t row, uint64_t column) const { return rowPointers[row][column]; }
    // Bit r for row r, all 64 rows.
    uint64_t IdentityRows() const { return identityRows; }
    uint64_t ZeroRows() const { return zeroRows; }
    bool IsIdentityRow(uint64_t row) const { return (identityRows >> row & 1) != 0; }
    bool IsZeroRow(uint64_t row) const { return (zeroRows >> row & 1) != 0; }
    // Bit r when every entry of row r but (r, r) is zero.
    uint64_t DiagonalRows() const { return diagonalRows; }
    // Entry (r, r) at r, for r below both counts, kept apart so that a volume's gains are one run.
    const int64_t* Diagonal() const { return diagonal; }

private:
    void Free();
    void Store(uint64_t row, uint64_t column, int64_t gain);
    void UpdateMasks(uint64_t row);

    int64_t* entries = nullptr;
    int64_t** rowPointers = nullptr;
    int64_t* transposed = nullptr;
    int64_t** columnPointers = nullptr;
    uint64_t rowCount = 0;
    uint64_t columnCount = 0;
    uint64_t identityRows = 0;
    uint64_t zeroRows = 0;
    uint64_t diagonalRows = 0;
    int64_t diagonal[kMaxRows] = {};
};
