// Creates the field object of the class that serves a field type (the class
// a default field of that definition gets).
#pragma once

#include "platform/data/field_type.h"

namespace platform {

class TComponent;
class TField;

// A new field owned by `owner` (which may be nullptr: the caller owns it).
// Types without a field class (ADT, arrays, references, cursors,
// interfaces, variants) raise EDatabaseError.
TField* CreateFieldOfType(TComponent* owner, TFieldType type);

}  // namespace platform
