#pragma once
// Vector: a shared, reference-counted array of 64-bit floats. Copies share the buffer;
// writing through mut() first copies the buffer when anyone else still holds it.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace kelvo {

class Vector {
public:
    Vector() = default;
    explicit Vector(std::size_t n, double fill = 0.0)
        : data_(std::make_shared<std::vector<double>>(n, fill)) {}
    Vector(std::vector<double> values)  // NOLINT: implicit by design
        : data_(std::make_shared<std::vector<double>>(std::move(values))) {}
    Vector(std::initializer_list<double> values)
        : data_(std::make_shared<std::vector<double>>(values)) {}

    std::size_t size() const { return data_ ? data_->size() : 0; }
    bool empty() const { return size() == 0; }
    const double* data() const { return data_ ? data_->data() : nullptr; }
    double operator[](std::size_t i) const { return (*data_)[i]; }
    std::span<const double> span() const { return {data(), size()}; }
    std::vector<double> to_std() const { return data_ ? *data_ : std::vector<double>{}; }
    const double* begin() const { return data(); }
    const double* end() const { return data() + size(); }

    // Mutable access; copies the buffer first if it is shared.
    double* mut() {
        if (!data_)
            data_ = std::make_shared<std::vector<double>>();
        else if (data_.use_count() > 1)
            data_ = std::make_shared<std::vector<double>>(*data_);
        return data_->data();
    }
    bool same_buffer(const Vector& o) const { return data_ == o.data_; }

    friend bool operator==(const Vector& a, const Vector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::shared_ptr<std::vector<double>> data_;
};

}  // namespace kelvo
