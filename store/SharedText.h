#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// An immutable byte string in one heap block, shared by reference count.
// A result list of a million rows holds one of these per name and one per
// distinct folder, so a row costs a pointer per text rather than a string
// object and a copy of its folder's path. A default-constructed text is null
// (a NULL column); it reads as empty.
class SharedText {
public:
    SharedText() noexcept = default;
    explicit SharedText(std::string_view bytes);
    SharedText(const SharedText& other) noexcept;
    SharedText(SharedText&& other) noexcept;
    SharedText& operator=(SharedText other) noexcept;
    ~SharedText();

    bool IsNull() const noexcept { return m_block == nullptr; }
    std::string_view View() const noexcept;
    const char* CStr() const noexcept { return View().data(); }
    std::size_t Size() const noexcept { return View().size(); }
    std::string Str() const { return std::string(View()); }

    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.View() == b; }

private:
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t size;
        char* Bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
    };

    void Release() noexcept;

    Block* m_block = nullptr;
};
