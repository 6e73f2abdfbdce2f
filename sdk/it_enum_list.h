// Iterates a choice list text: comma-separated items, each optionally "=" and a value, such as
// "16,24,32" or "None=0,Linear=10,Curve=20". An item without a value takes the previous value
// plus one (the first 0). Blanks around items and values are ignored.
#pragma once

#include <string>
#include <vector>

struct enum_entry
{
    int index = 0; // position in the list
    int value = 0;
    std::wstring text;
};

class it_enum_list
{
public:
    explicit it_enum_list(const std::wstring& list);

    void First() { pos_ = 0; }
    void Next() { ++pos_; }
    bool IsDone() const { return pos_ >= entries_.size(); }
    const enum_entry* CurrentItem() const { return IsDone() ? nullptr : &entries_[pos_]; }
    int size() const { return static_cast<int>(entries_.size()); }
    // The entry whose value is `value`, or null.
    const enum_entry* FindValue(int value) const;

private:
    std::vector<enum_entry> entries_;
    size_t pos_ = 0;
};
