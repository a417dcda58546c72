/*
 * Holds one reference to another shared object and passes on its text, so that object can stand in
 * lists of taggable items.
 */
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"

namespace QV
{
RCPtr<LTaggableConstWrapper> LTaggableConstWrapper::Create(const ConstRCPtr<LRefCountedObject>& object)
{
    return RCPtr<LTaggableConstWrapper>(new LTaggableConstWrapper(object));
}

WideString LTaggableConstWrapper::ToString() const
{
    return mWrapped ? mWrapped->ToString() : WideString();
}
} // namespace QV
