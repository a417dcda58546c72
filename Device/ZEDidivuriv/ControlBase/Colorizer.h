// A colorizer: a named colour source of the skin model, a solid colour or a linear or radial
// gradient between two colours. Colorizers are immutable values held in one process-wide
// registry sorted by value, so that equal colorizers are one shared object; one made without a
// name of its own is named "*" followed by its identity text. A colorizer leaves the registry
// when its last outside reference goes. User-interface thread only.
#pragma once

#include "Device/ZEDidivuriv/ControlBase/SkinRecordSet.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedAdaptors.h"
#include "Device/ZEDidivuriv/ObjectBase/RefCountedObject.h"
#include "Device/ZEDidivuriv/System/Color.h"
#include "Device/ZEDidivuriv/Utilities/Storage/InstanceRegistry.h"
#include "Device/ZEDidivuriv/Utilities/Storage/RCPtrArray.h"
#include "Device/ZEDidivuriv/Utilities/Storage/String.h"
#include "Platform/Win32/Win32Types.h"

#include <cstddef>
#include <vector>

namespace QV
{
class LColorizer;
using ColorizerRegistry =
    InstanceRegistry<LColorizer, ConstRCPtr<LColorizer>, RegistryIndex::Name | RegistryIndex::Value>;

class LColorizer : public LTaggableObject
{
public:
    enum Type : LONG
    {
        Solid = 0,
        LinearGradient = 1,
        RadialGradient = 2,
    };

    // A solid colorizer keeps no end colour and no geometry, whatever is given.
    LColorizer(const WideString& name, LONG type, const LColor& color, const LColor& endColor, float startX,
               float startY, float endX, float endY);

    // The null colorizer for an empty name or one beginning with "*"; the registered colorizer
    // of that name when its values are equal, else the null colorizer; else an anonymous
    // registered colorizer of equal values, given the name; else a new registered one.
    static ConstRCPtr<LColorizer> Create(const WideString& name, LONG type, const LColor& color,
                                         const LColor& endColor, float startX, float startY, float endX, float endY);
    // A registered colorizer of equal values whatever its name, except those kept out, else a new
    // one named "*" and its identity text.
    static ConstRCPtr<LColorizer> CreateAnonymous(LONG type, const LColor& color, const LColor& endColor,
                                                  float startX, float startY, float endX, float endY,
                                                  const SkinRecordSet* keepOut = nullptr);

    // Type and colours, for gradients the end colour and geometry too, all exactly; not names.
    bool HasEqualValues(const LColorizer* other) const;
    bool IsSame(const LColorizer* other) const;
    // The registry's order: type, packed colour, for gradients packed end colour and geometry,
    // then name. Colours that pack alike but differ as floats are neither less nor equal.
    bool IsLess(const LColorizer* other) const;

    // "type:colour", for gradients ":end colour:start x:start y:end x:end y"; not the name.
    WideString ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return mName; }
    // Alike for equal values.
    std::size_t GetValueHash() const;
    LONG GetType() const { return mType; }
    const LColor& GetColor() const { return mColor; }
    const LColor& GetEndColor() const { return mEndColor; }
    float GetStartX() const { return mStartX; }
    float GetStartY() const { return mStartY; }
    float GetEndX() const { return mEndX; }
    float GetEndY() const { return mEndY; }

    static const ColorizerRegistry& GetRegistry();

protected:
    ~LColorizer() override = default;

private:
    static ColorizerRegistry& Registry();
    // The position after every colorizer that is less, or equal with the same name.
    static ULONG InsertionPosition(const LColorizer& colorizer);
    // A registered colorizer of equal values that the test accepts, looked for beside the
    // insertion position first, then among the candidates.
    template <class Accept>
    static const LColorizer* FindEqual(const LColorizer& colorizer, ULONG position,
                                       const std::vector<const LColorizer*>& candidates, Accept accept);

    WideString mName;
    LONG mType;
    LColor mColor;
    LColor mEndColor;
    float mStartX;
    float mStartY;
    float mEndX;
    float mEndY;
};
} // namespace QV
