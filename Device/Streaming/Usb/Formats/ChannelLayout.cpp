/*
 * Finds the carried channels of interleaved group buffers and moves blocks of frames between
 * buffers that differ in format and channel order. ChannelWalker turns a layout into successive
 * runs, which PairChannels matches between source and destination. ConvertLayout hands each
 * matched pair to ConvertRun, which picks a kernel by gains and frame shape. MixThroughMatrix
 * works on one pair of runs and a block of a gain matrix, and goes through ConvertRun too when it
 * mixes a diagonal block.
 */
#include "Device/Streaming/Usb/Formats/ChannelLayout.h"

#include <algorithm>
#include <cstring>
#include <limits>

bool IsChannelSkipped(const ChannelGroup& group, uint64_t channel)
{
    // The range test has to come first, since shifting a 32-bit value by 32 or more is undefined.
    // With mask 0b0100, channel 2 gives 0b0100 >> 2 & 1 = 1 and is skipped.
    return channel < 32 && (group.channelMask >> channel & 1u) != 0;
}

bool HasSkippedChannels(const ChannelGroup& group)
{
    return group.skippedChannels != 0 || group.channelMask != 0;
}

bool SameLayout(ChannelLayout a, ChannelLayout b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].format != b[i].format || a[i].channelCount != b[i].channelCount ||
            a[i].skippedChannels != b[i].skippedChannels || a[i].channelMask != b[i].channelMask)
            return false;
    return true;
}

uint32_t GroupFrameBytes(const ChannelGroup& group)
{
    if (!IsValidSampleFormat(group.format))
        return 0;
    // This 64-bit product can wrap for a huge channel count, so the count is checked on its own as
    // well; a wrapped product could otherwise pass for a small frame.
    const uint64_t bytes = group.channelCount * SampleSize(group.format);
    if (group.channelCount > std::numeric_limits<uint32_t>::max() ||
        bytes > std::numeric_limits<uint32_t>::max())
        return 0;
    return static_cast<uint32_t>(bytes);
}

bool NextRun(const ChannelGroup& group, uint64_t from, uint64_t* start, uint64_t* length)
{
    // For four channels with mask 0b0100, from 0 yields start 0 and length 2, from 2 steps over
    // the masked channel to start 3 and length 1, and from 4 fails. The outputs are written only
    // on success.
    uint64_t c = from;
    while (c < group.channelCount && IsChannelSkipped(group, c))
        ++c;
    if (c >= group.channelCount)
        return false;
    uint64_t end = c + 1;
    while (end < group.channelCount && !IsChannelSkipped(group, end))
        ++end;
    *start = c;
    *length = end - c;
    return true;
}

bool NextLayoutRun(ChannelLayout layout, uint32_t* group, uint64_t from, uint64_t* start, uint64_t* length)
{
    for (; *group < layout.size(); ++*group, from = 0)
        if (NextRun(layout[*group], from, start, length))
            return true;
    return false;
}

uint64_t CountRuns(ChannelLayout layout)
{
    uint64_t runs = 0;
    for (const ChannelGroup& g : layout)
    {
        uint64_t start = 0, length = 0;
        for (uint64_t from = 0; NextRun(g, from, &start, &length); from = start + length)
            ++runs;
    }
    return runs;
}

HRESULT FirstUsableChannel(ChannelLayout layout, uint32_t* group, uint64_t* channel)
{
    for (uint32_t g = 0; g < layout.size(); ++g)
    {
        uint64_t start = 0, length = 0;
        // Both descriptions must leave something: a group whose skipped count covers all its
        // channels is passed over even with a clear mask, and a fully masked one even with a count
        // of zero.
        if (layout[g].skippedChannels < layout[g].channelCount && NextRun(layout[g], 0, &start, &length))
        {
            *group = g;
            *channel = start;
            return S_OK;
        }
    }
    return E_FAIL;
}

bool IsChannelCarried(ChannelLayout layout, uint64_t channel)
{
    for (const ChannelGroup& g : layout)
    {
        // With groups of 2, 3 and 2 channels, channel 3 becomes channel 1 of the second group,
        // while channel 7 runs off the end and counts as not carried.
        if (channel < g.channelCount)
            return !IsChannelSkipped(g, channel);
        channel -= g.channelCount;
    }
    return false;
}

uint64_t UsableChannels(ChannelLayout layout)
{
    uint64_t usable = 0;
    // The skipped count decides here, not the mask. The comparison keeps a count above
    // channelCount from wrapping the unsigned subtraction.
    for (const ChannelGroup& g : layout)
        usable += g.channelCount > g.skippedChannels ? g.channelCount - g.skippedChannels : 0;
    return usable;
}

bool ChannelWalker::Seek(uint64_t layoutChannel)
{
    // Masks play no part: the number counts skipped channels too. With groups of 2 and 3 channels,
    // 4 lands on channel 2 of group 1, and 5 fails.
    for (group = 0; group < layout.size(); ++group)
    {
        if (layoutChannel < layout[group].channelCount)
        {
            channel = layoutChannel;
            return true;
        }
        layoutChannel -= layout[group].channelCount;
    }
    return false;
}

bool ChannelWalker::Current(ChannelRun* run)
{
    for (; group < layout.size(); ++group, channel = 0)
    {
        const ChannelGroup& g = layout[group];
        // A nonzero frame size also means that the channel count fits 32 bits, which the narrowing
        // casts below depend on. Otherwise the walk ends, and PairChannels reports E_INVALIDARG.
        if (GroupFrameBytes(g) == 0)
            return false;
        // Without runsOnly the rest of the group is one run, masked channels included. Once
        // Advance has reached the group's end the length is zero, and the loop goes on to the next
        // group.
        uint64_t start = channel, length = g.channelCount > channel ? g.channelCount - channel : 0;
        if (runsOnly ? NextRun(g, channel, &start, &length) : length > 0)
        {
            // The walker moves to the run's start so that Advance counts from there and not from
            // the skipped channels before it.
            channel = start;
            *run = ChannelRun{g.format, static_cast<uint32_t>(g.channelCount), static_cast<uint32_t>(start),
                              static_cast<uint32_t>(length), group};
            return true;
        }
    }
    return false;
}

HRESULT ConvertRun(uint64_t frames, bool mix, const ChannelRun& sourceRun, const void* source,
                   const ChannelRun& destinationRun, void* destination, const uint64_t* gains)
{
    // An empty request succeeds before pointers and runs are looked at, so null is accepted with
    // it.
    if (frames == 0 || sourceRun.channelCount == 0)
        return S_OK;
    if (!source || !destination || !IsValidRun(sourceRun) || !IsValidRun(destinationRun) ||
        destinationRun.channelCount < sourceRun.channelCount)
        return E_INVALIDARG;

    const uint32_t channels = sourceRun.channelCount;
    const size_t ss = SampleSize(sourceRun.format), ds = SampleSize(destinationRun.format);
    const size_t sourceStride = ss * sourceRun.channelsPerFrame;
    const size_t destinationStride = ds * destinationRun.channelsPerFrame;
    auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);

    const uint64_t firstGain = gains ? gains[0] : kUnityGain;
    const bool sameGain =
        !gains || std::all_of(gains, gains + channels, [&](uint64_t g) { return g == firstGain; });
    // Holds only when both frames consist of exactly these channels; otherwise a contiguous call
    // would also touch neighbouring channels.
    const bool wholeFrames = sourceRun.firstChannel == 0 && channels == sourceRun.channelsPerFrame &&
                             destinationRun.firstChannel == 0 && destinationRun.channelsPerFrame == channels;

    // Whole frames with a gain per channel are one sequence too, the gains repeating with the frame.
    if (!sameGain && wholeFrames)
    {
        GainPatternKernel k = SelectGainPatternConverter(sourceRun.format, destinationRun.format, mix);
        if (!k)
            return E_NOTIMPL;
        k(from, to, frames, channels, gains);
        return S_OK;
    }
    if (sameGain && wholeFrames)
    {
        // A block copy fits only where samples are replaced unchanged: gain one, equal formats,
        // and no adding to what the destination holds.
        if (firstGain == kUnityGain && !mix && sourceRun.format == destinationRun.format)
        {
            std::memcpy(to, from, frames * sourceStride);
            return S_OK;
        }
        // Interleaved frames are one sequence of samples: a single call with the sample sizes as
        // strides takes the kernels' contiguous loop.
        if (firstGain == kUnityGain)
        {
            ConvertKernel k = SelectConverter(sourceRun.format, destinationRun.format, mix);
            if (!k)
                return E_NOTIMPL;
            k(from, ss, to, ds, frames * channels);
        }
        else
        {
            GainKernel k = SelectGainConverter(sourceRun.format, destinationRun.format, mix);
            if (!k)
                return E_NOTIMPL;
            k(from, ss, to, ds, frames * channels, firstGain);
        }
        return S_OK;
    }

    // A part of each frame under one gain: the run kernel takes a frame's channels together.
    if (sameGain)
    {
        RunKernel k = SelectRunConverter(sourceRun.format, destinationRun.format, mix);
        if (!k)
            return E_NOTIMPL;
        // The start moves to the first channel while the strides span whole frames: channel 1 of a
        // six-channel 16-bit frame has offset 2 and stride 12.
        k(from + sourceRun.firstChannel * ss, sourceStride, to + destinationRun.firstChannel * ds,
          destinationStride, frames, channels, firstGain);
        return S_OK;
    }
    // What remains is a part of each frame with differing gains, done as one strided pass per
    // channel. Both kernels are fetched up front, so a missing one fails before any sample is
    // written.
    ConvertKernel unity = SelectConverter(sourceRun.format, destinationRun.format, mix);
    GainKernel scaled = SelectGainConverter(sourceRun.format, destinationRun.format, mix);
    if (!unity || !scaled)
        return E_NOTIMPL;
    for (uint32_t i = 0; i < channels; ++i)
    {
        const uint8_t* s = from + (sourceRun.firstChannel + i) * ss;
        uint8_t* d = to + (destinationRun.firstChannel + i) * ds;
        const uint64_t g = gains ? gains[i] : kUnityGain;
        if (g == kUnityGain)
            unity(s, sourceStride, d, destinationStride, frames);
        else
            scaled(s, sourceStride, d, destinationStride, frames, g);
    }
    return S_OK;
}

HRESULT ConvertLayout(uint64_t frames, uint64_t channels, bool mix, bool runsOnly, ChannelLayout sourceLayout,
                      const void* const* sourceBuffers, uint64_t sourceChannel, uint64_t sourceFrame,
                      ChannelLayout destinationLayout, void* const* destinationBuffers,
                      uint64_t destinationChannel, uint64_t destinationFrame, const uint64_t* gains)
{
    if (frames == 0 || channels == 0)
        return S_OK;
    if (!sourceBuffers || !destinationBuffers)
        return E_INVALIDARG;

    uint64_t total = 0;
    bool skipped = false;
    for (const ChannelGroup& g : sourceLayout)
    {
        total += g.channelCount;
        skipped = skipped || HasSkippedChannels(g);
    }
    const bool unity =
        !gains || std::all_of(gains, gains + channels, [](uint64_t g) { return g == kUnityGain; });
    // The block copy ignores masks, so it is refused when runsOnly meets skipped channels, whose
    // destination bytes must stay as they are. Frame offsets do not matter here, because each side
    // adds its own.
    if (SameLayout(sourceLayout, destinationLayout) && sourceChannel == 0 && destinationChannel == 0 &&
        channels == total && !mix && unity && !(runsOnly && skipped))
    {
        for (size_t i = 0; i < sourceLayout.size(); ++i)
        {
            const uint32_t frameBytes = GroupFrameBytes(sourceLayout[i]);
            if (frameBytes == 0)
                return E_INVALIDARG;
            if (sourceBuffers[i] && destinationBuffers[i])
                std::memcpy(static_cast<uint8_t*>(destinationBuffers[i]) + destinationFrame * frameBytes,
                            static_cast<const uint8_t*>(sourceBuffers[i]) + sourceFrame * frameBytes,
                            frames * frameBytes);
        }
        return S_OK;
    }

    // Counts the channels paired so far and indexes the gains with it. Gains follow the order of
    // pairing, so with runsOnly a skipped channel uses up none.
    uint64_t done = 0;
    return PairChannels(
        sourceLayout, sourceChannel, destinationLayout, destinationChannel, channels, runsOnly,
        [&](const ChannelRun& s, const ChannelRun& d)
        {
            const void* from = sourceBuffers[s.group];
            void* to = destinationBuffers[d.group];
            HRESULT hr = S_OK;
            if (from && to)
            {
                const uint64_t sourceBytes = uint64_t{s.channelsPerFrame} * SampleSize(s.format);
                const uint64_t destinationBytes = uint64_t{d.channelsPerFrame} * SampleSize(d.format);
                hr = ConvertRun(frames, mix, s, static_cast<const uint8_t*>(from) + sourceFrame * sourceBytes,
                                d, static_cast<uint8_t*>(to) + destinationFrame * destinationBytes,
                                gains ? gains + done : nullptr);
            }
            // Moves on for a null buffer too, or the next run would take the gains of the channels
            // left out.
            done += s.channelCount;
            return hr;
        });
}

namespace
{
// Tells whether source channel i of the block reaches at most destination channel i. DiagonalRows
// gives a quick yes on the diagonal; a missing bit proves nothing, as the nonzero entry may lie
// outside the block, so the entries are then scanned. Three rows from row 1 make the mask 0b111 <<
// 1 = 0b1110. 64 rows are treated apart because shifting by 64 is undefined.
bool IsDiagonalBlock(const GainMatrix& matrix, uint64_t rowBase, uint64_t rows, uint64_t columnBase,
                     uint64_t columns)
{
    // Rows diagonal in the whole matrix are diagonal in a block that starts on the diagonal.
    const uint64_t block = (rows >= 64 ? ~uint64_t{0} : (uint64_t{1} << rows) - 1) << rowBase;
    if (rowBase == columnBase && (matrix.DiagonalRows() & block) == block)
        return true;
    for (uint64_t i = 0; i < rows; ++i)
    {
        const int64_t* row = matrix.Row(rowBase + i) + columnBase;
        // Positions count from the block's corner. A row past the last column has no diagonal
        // place and must be all zero, which lets the caller drop surplus source channels.
        for (uint64_t j = 0; j < columns; ++j)
            if (j != i && row[j] != 0)
                return false;
    }
    return true;
}
} // namespace

HRESULT MixThroughMatrix(uint64_t frames, bool mix, const ChannelRun& sourceRun, const void* source,
                         uint64_t rowBase, const ChannelRun& destinationRun, void* destination,
                         uint64_t columnBase, const GainMatrix& matrix)
{
    if (frames == 0 || sourceRun.channelCount == 0 || destinationRun.channelCount == 0)
        return S_OK;
    // Each base is checked before it is subtracted, so the unsigned differences cannot wrap. With
    // 2 rows, rowBase 1 leaves room for one source channel.
    if (!source || !destination || !IsValidRun(sourceRun) || !IsValidRun(destinationRun) ||
        rowBase > matrix.RowCount() || sourceRun.channelCount > matrix.RowCount() - rowBase ||
        columnBase > matrix.ColumnCount() || destinationRun.channelCount > matrix.ColumnCount() - columnBase)
        return E_INVALIDARG;

    // A mix whose block is diagonal (a gain per channel, as a volume sets) pairs channel i with
    // channel i alone, which is a run conversion: whole frames with one gain become one call over
    // the block instead of one pass per channel.
    if (mix &&
        IsDiagonalBlock(matrix, rowBase, sourceRun.channelCount, columnBase, destinationRun.channelCount))
    {
        // Surplus channels on either side take no part: extra sources have zero rows in the block,
        // and extra destinations would only have zero mixed in.
        const uint32_t channels = std::min(sourceRun.channelCount, destinationRun.channelCount);
        ChannelRun s = sourceRun, d = destinationRun;
        s.channelCount = d.channelCount = channels;
        // A block on the diagonal finds its gains in one run; the stored entries were written long
        // before, so the kernels' vector loads of them need not wait on fresh stores.
        if (rowBase == columnBase)
            return ConvertRun(frames, true, s, source, d, destination,
                              reinterpret_cast<const uint64_t*>(matrix.Diagonal() + rowBase));
        // Off the diagonal the gains lie in separate rows and have to be gathered: rowBase 2 and
        // columnBase 0 give entries (2,0), (3,1) and so on. A negative gain keeps its bits through
        // the cast.
        uint64_t gains[GainMatrix::kMaxRows];
        for (uint32_t i = 0; i < channels; ++i)
            gains[i] = static_cast<uint64_t>(matrix.Entry(rowBase + i, columnBase + i));
        return ConvertRun(frames, true, s, source, d, destination, gains);
    }

    ConvertKernel unity = SelectConverter(sourceRun.format, destinationRun.format, mix);
    GainKernel scaled = SelectGainConverter(sourceRun.format, destinationRun.format, mix);
    if (!unity || !scaled)
        return E_NOTIMPL;
    const size_t ss = SampleSize(sourceRun.format), ds = SampleSize(destinationRun.format);
    const size_t sourceStride = ss * sourceRun.channelsPerFrame;
    const size_t destinationStride = ds * destinationRun.channelsPerFrame;
    for (uint32_t i = 0; i < sourceRun.channelCount; ++i)
    {
        const uint64_t row = rowBase + i;
        // Mixing in a zero gain changes nothing, so marked rows need no pass over the columns.
        if (mix && matrix.IsZeroRow(row))
            continue;
        // An identity row has only its diagonal entry, so the other columns are passed over
        // without reading the matrix. Without mix this shortcut is off, and a zero gain still
        // reaches a kernel.
        const bool identity = mix && matrix.IsIdentityRow(row);
        const uint8_t* s = static_cast<const uint8_t*>(source) + (sourceRun.firstChannel + i) * ss;
        for (uint32_t j = 0; j < destinationRun.channelCount; ++j)
        {
            const uint64_t column = columnBase + j;
            if (identity && column != row)
                continue;
            const int64_t g = matrix.Entry(row, column);
            if (mix && g == 0)
                continue;
            uint8_t* d = static_cast<uint8_t*>(destination) + (destinationRun.firstChannel + j) * ds;
            if (g == GainMatrix::kUnity)
                unity(s, sourceStride, d, destinationStride, frames);
            else
                scaled(s, sourceStride, d, destinationStride, frames, static_cast<uint64_t>(g));
        }
    }
    return S_OK;
}
