#pragma once
// SPDX-License-Identifier: MIT
// Shared by the structure tests: a global material descriptor array of "Plain" and the named
// materials for the lifetime of the object, the previous global array put back afterwards.
#include "geodata/koMaterialDescriptor.h"

#include <initializer_list>

namespace structtest
{
class TestMaterials
{
public:
    explicit TestMaterials(std::initializer_list<const char*> names = {"Siding", "Brick"})
        : _previous(GetGlobalMaterialDescriptors())
    {
        _array.AddPlainDescriptor();
        for (const char* name : names)
            _array.PushBack(new koMaterialDescriptor(name, "", MDC_TEXTURE, 1, 1, false, false, RGBi()));
        SetGlobalMaterialDescriptors(&_array);
    }
    ~TestMaterials() { SetGlobalMaterialDescriptors(_previous); }
    TestMaterials(const TestMaterials&) = delete;
    TestMaterials& operator=(const TestMaterials&) = delete;
    koMaterialDescriptorArray& Array() { return _array; }

private:
    koMaterialDescriptorArray _array;
    koMaterialDescriptorArray* _previous;
};
} // namespace structtest
