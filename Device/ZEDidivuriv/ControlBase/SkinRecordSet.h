// A set of the skin model's shared records, by object: what one skin's controls draw with, or
// what an edit of another skin must leave alone. The anonymous creators take one as the records
// they may not hand back for an equal value: they give another equal record, or register one of
// their own. User-interface thread only.
#pragma once

#include <set>

namespace QV
{
class LColorizer;
class LVisualPartDescriptor;
class LNonClientList;
class LLookDescriptorBase;

struct SkinRecordSet
{
    std::set<const LColorizer*> colorizers;
    std::set<const LVisualPartDescriptor*> parts;
    std::set<const LNonClientList*> nonClientLists;
    std::set<const LLookDescriptorBase*> looks;

    bool Holds(const LColorizer* record) const { return colorizers.count(record) > 0; }
    bool Holds(const LVisualPartDescriptor* record) const { return parts.count(record) > 0; }
    bool Holds(const LNonClientList* record) const { return nonClientLists.count(record) > 0; }
    bool Holds(const LLookDescriptorBase* record) const { return looks.count(record) > 0; }
};

// Whether the set is given and holds the record.
template <class Record> bool KeepsOut(const SkinRecordSet* keepOut, const Record* record)
{
    return keepOut != nullptr && keepOut->Holds(record);
}
} // namespace QV
