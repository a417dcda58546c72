// The array of strings: Array<StringT> with a search. Its elements share their buffers with the
// strings they were copied from.
#pragma once

#include "Device/ZEDidivuriv/Utilities/Storage/Array.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"

namespace QV
{
template <class C, class O> class StringArrayT : public Array<StringT<C, O>>
{
public:
    using String = StringT<C, O>;

    StringArrayT() = default;
    StringArrayT(const StringArrayT&) = default;
    StringArrayT& operator=(const StringArrayT&) = default;
    explicit StringArrayT(const IConstIterable<String>& source) { this->Append(source); }
    ~StringArrayT() override = default;

    // Index of the first element from start on that equals text, or -1; an element holding the
    // very buffer of text always matches. Without caseSensitive the ASCII letters compare
    // without their case.
    int Find(const String& text, bool caseSensitive, int start) const
    {
        const ULONG n = this->GetCount();
        if (n == 0 || static_cast<ULONG>(start) >= n)
            return -1;
        for (ULONG i = static_cast<ULONG>(start); i < n; ++i)
        {
            const String& element = *this->GetAt(i);
            if (element.GetBuffer() == text.GetBuffer())
                return static_cast<int>(i);
            if (caseSensitive ? element == text : EqualIgnoringCase(element.GetBuffer(), text.GetBuffer()))
                return static_cast<int>(i);
        }
        return -1;
    }

    // The index of the first element greater than text in a list sorted by code units: 0 when
    // the list is empty or its first element is greater, the count when none is.
    ULONG UpperBound(const String& text) const
    {
        ULONG low = 0;
        ULONG high = this->GetCount();
        while (low < high)
        {
            const ULONG middle = low + (high - low) / 2;
            if (text < *this->GetAt(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

    // Keeps a sorted list free of duplicates: text goes in at its upper bound unless the element
    // before that equals it. True when it was inserted.
    bool InsertSortedUnique(const String& text)
    {
        const ULONG position = UpperBound(text);
        if (position > 0 && *this->GetAt(position - 1) == text)
            return false;
        this->Insert(position, text);
        return true;
    }

private:
    static C Folded(C unit) { return unit >= 'A' && unit <= 'Z' ? static_cast<C>(unit - 'A' + 'a') : unit; }

    static bool EqualIgnoringCase(const C* a, const C* b)
    {
        for (;; ++a, ++b)
        {
            if (Folded(*a) != Folded(*b))
                return false;
            if (*a == 0)
                return true;
        }
    }
};

using StringArray = StringArrayT<WCHAR, char>;
} // namespace QV
