// SPDX-License-Identifier: MIT
#pragma once
// koArray: the growable array of plain data used throughout the system (points, numbers, pointers,
// small records). Elements are moved as bytes; no element constructor or destructor runs inside
// the array. Growth is by half again, the very first block holding exactly what was asked for.
// koOwningArray is the list of heap objects that deletes its elements when they are dropped.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

// Allocation used by every koArray for its storage (malloc by default). Tests replace it to
// provoke allocation failures; returns the previous function.
using koArrayAllocFn = void* (*)(size_t);
inline koArrayAllocFn& koArrayAllocator()
{
    static koArrayAllocFn fn = &std::malloc;
    return fn;
}
inline koArrayAllocFn koArraySetAllocator(koArrayAllocFn fn)
{
    koArrayAllocFn old = koArrayAllocator();
    koArrayAllocator() = fn ? fn : &std::malloc;
    return old;
}

template <class T>
class koArray
{
    static_assert(std::is_trivially_copyable<T>::value,
                  "koArray moves its elements as bytes: use plain data, pointers or records of them");

public:
    koArray() = default;

    // Deep copy of the elements (bytes). A copy that cannot be allocated leaves this array empty.
    koArray(const koArray& other) { CopyFrom(other); }
    koArray(koArray&& other) noexcept
        : _size(other._size), _capacity(other._capacity), _data(other._data)
    {
        other._size = other._capacity = 0;
        other._data = nullptr;
    }
    koArray& operator=(const koArray& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    // The current elements are dropped through the hook (an owning list deletes them).
    koArray& operator=(koArray&& other) noexcept
    {
        if (this != &other)
        {
            Empty();
            std::swap(_size, other._size);
            std::swap(_capacity, other._capacity);
            std::swap(_data, other._data);
        }
        return *this;
    }

    // Frees the storage only; an owning list calls Empty() in its own destructor.
    virtual ~koArray() { std::free(_data); }

    // Makes room for at least n elements. n below the capacity: nothing. With storage, the new
    // block holds at least 4 elements; the first block holds exactly n. False, with the array
    // unchanged, when the block cannot be allocated (or n is negative).
    virtual bool Reserve(int n)
    {
        if (n < 0)
            return false;
        if (n < _capacity)
            return true;
        if (_data)
        {
            if (n < 4)
                n = 4;
        }
        else if (n == 0)
            return true;
        T* block = static_cast<T*>(koArrayAllocator()(static_cast<size_t>(n) * sizeof(T)));
        if (!block)
            return false;
        if (_data)
        {
            if (_size > 0)
                std::memcpy(static_cast<void*>(block), _data, static_cast<size_t>(_size) * sizeof(T));
            std::free(_data);
        }
        _data = block;
        _capacity = n;
        return true;
    }

    // Appends an element; returns its index, or -1 (array unchanged) when growing failed.
    int PushBack(const T& element)
    {
        if (_size >= _capacity)
        {
            if (_size == INT_MAX)
                return -1;
            T copy = element; // the element may live in our own storage
            if (!Reserve(GrowTarget(_size)))
                return -1;
            _data[_size] = copy;
            return _size++;
        }
        _data[_size] = element;
        return _size++;
    }

    // Stores an element at index i, growing when i is beyond the capacity; the size becomes i + 1
    // when i is at or beyond it (elements between the old size and i are zero bytes).
    // False when i is negative or growing failed.
    bool PutAt(int i, const T& element)
    {
        if (i < 0)
            return false;
        if (i >= _capacity)
        {
            T copy = element;
            if (!Reserve(GrowTarget(i)))
                return false;
            return Store(i, copy);
        }
        return Store(i, element);
    }
    // Same as PutAt.
    bool SetAt(int i, const T& element) { return PutAt(i, element); }

    // Sets the size to n, reserving exactly n when it exceeds the capacity. New elements are
    // zero bytes. False when n is negative or the storage cannot be allocated.
    bool Resize(int n)
    {
        if (n < 0)
            return false;
        if (n > _capacity && !Reserve(n))
            return false;
        if (n > _size)
            std::memset(static_cast<void*>(_data + _size), 0, static_cast<size_t>(n - _size) * sizeof(T));
        _size = n;
        return true;
    }

    // Appends n elements left as the storage holds them, for a caller that writes every one of
    // them next (plain values only), reserving exactly the room needed when it exceeds the
    // capacity. Returns the first of them; null (array unchanged) when n is negative, the size
    // would pass INT_MAX or the storage cannot be allocated (and for n = 0 without storage).
    T* AppendUnset(int n)
    {
        if (n < 0 || _size > INT_MAX - n)
            return nullptr;
        if (_size + n > _capacity && !Reserve(_size + n))
            return nullptr;
        T* first = _data + _size;
        _size += n;
        return first;
    }

    // Removes the first element equal to value, moving the rest down; the hook is not called.
    void RemoveValue(const T& value)
    {
        for (int i = 0; i < _size; ++i)
        {
            if (_data[i] == value)
            {
                if (i + 1 < _size)
                    std::memmove(static_cast<void*>(_data + i), _data + i + 1,
                                 static_cast<size_t>(_size - i - 1) * sizeof(T));
                --_size;
                return;
            }
        }
    }

    // Drops every element through the hook, then frees the storage.
    void Empty()
    {
        if (_size > 0)
            DisposeItems(0, _size - 1);
        std::free(_data);
        _data = nullptr;
        _size = _capacity = 0;
    }

    int GetSize() const { return _size; }
    int GetCapacity() const { return _capacity; }
    bool IsEmpty() const { return _size == 0; }
    // Indices are not checked.
    T& GetAt(int i) { return _data[i]; }
    const T& GetAt(int i) const { return _data[i]; }
    T& operator[](int i) { return _data[i]; }
    const T& operator[](int i) const { return _data[i]; }
    T* GetData() { return _data; }
    const T* GetData() const { return _data; }
    T* begin() { return _data; }
    T* end() { return _data + _size; }
    const T* begin() const { return _data; }
    const T* end() const { return _data + _size; }

protected:
    // Called on the elements first..last (inclusive) before they are dropped; nothing here.
    virtual void DisposeItems(int /*first*/, int /*last*/) {}

    int _size = 0;
    int _capacity = 0;
    T* _data = nullptr;

private:
    // Capacity asked for when index i does not fit: half again, or i + 1 when that is not larger.
    int GrowTarget(int i) const
    {
        int64_t grown = static_cast<int64_t>(_capacity) + _capacity / 2;
        if (grown <= i)
            grown = static_cast<int64_t>(i) + 1;
        return grown > INT_MAX ? INT_MAX : static_cast<int>(grown);
    }

    bool Store(int i, const T& element)
    {
        if (i > _size)
            std::memset(static_cast<void*>(_data + _size), 0, static_cast<size_t>(i - _size) * sizeof(T));
        _data[i] = element;
        if (i >= _size)
            _size = i + 1;
        return true;
    }

    void CopyFrom(const koArray& other)
    {
        if (_capacity < other._size && !Reserve(other._size))
        {
            _size = 0;
            return;
        }
        if (other._size > 0)
            std::memcpy(static_cast<void*>(_data), other._data, static_cast<size_t>(other._size) * sizeof(T));
        _size = other._size;
    }
};

// A list of heap objects that it owns: dropping elements (Empty, destruction, move-assignment over
// it) deletes every non-null one. Not copyable, since two lists would own the same objects.
template <class T>
class koOwningArray : public koArray<T*>
{
public:
    koOwningArray() = default;
    koOwningArray(const koOwningArray&) = delete;
    koOwningArray& operator=(const koOwningArray&) = delete;
    koOwningArray(koOwningArray&&) noexcept = default;
    koOwningArray& operator=(koOwningArray&&) noexcept = default;
    ~koOwningArray() override { this->Empty(); }

protected:
    void DisposeItems(int first, int last) override
    {
        for (int i = first; i <= last; ++i)
        {
            delete this->_data[i];
            this->_data[i] = nullptr;
        }
    }
};
