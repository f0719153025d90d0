#pragma once
// A growing byte buffer for state chunks. Values are stored in the machine's byte order, which
// on every supported platform is little-endian.

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace iplug {

class IByteChunk {
public:
    // Appends a value; returns the new size.
    template <class T>
    int Put(const T* value) {
        static_assert(std::is_trivially_copyable_v<T>);
        return PutBytes(value, static_cast<int>(sizeof(T)));
    }
    // Reads a value at startPos; returns the position after it, or -1 when it does not fit.
    template <class T>
    int Get(T* value, int startPos) const {
        static_assert(std::is_trivially_copyable_v<T>);
        return GetBytes(value, static_cast<int>(sizeof(T)), startPos);
    }
    int PutBytes(const void* data, int size) {
        if (size < 0) return Size();
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
        return Size();
    }
    int GetBytes(void* data, int size, int startPos) const {
        if (startPos < 0 || size < 0 || static_cast<int64_t>(startPos) + size > Size()) return -1;
        if (size > 0) std::memcpy(data, bytes_.data() + startPos, static_cast<size_t>(size));
        return startPos + size;
    }
    // Length-prefixed text: int32 byte count, then the bytes.
    int PutStr(const char* text) {
        const int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
        Put(&length);
        return PutBytes(text, length);
    }
    int GetStr(std::string& text, int startPos) const {
        int32_t length = 0;
        int pos = Get(&length, startPos);
        if (pos < 0) return -1;
        if (length <= 0) {
            text.clear();
            return pos;
        }
        if (static_cast<int64_t>(pos) + length > Size()) return -1;
        text.assign(reinterpret_cast<const char*>(bytes_.data()) + pos, static_cast<size_t>(length));
        return pos + length;
    }
    int PutChunk(const IByteChunk* other) { return PutBytes(other->GetData(), other->Size()); }
    int Size() const { return static_cast<int>(bytes_.size()); }
    int Resize(int size) {
        bytes_.resize(size < 0 ? 0 : static_cast<size_t>(size));
        return Size();
    }
    void Clear() { bytes_.clear(); }
    uint8_t* GetData() { return bytes_.data(); }
    const uint8_t* GetData() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace iplug
