#include "model_core/small_product.h"

#include <utility>

namespace zef::small_product
{
namespace
{
// Shapes in the table where the general product measured faster (bench_model_core, BM_Shape*): 6 or
// 12 rows by 16 columns, whose weights no longer fit in registers.
constexpr bool general_is_faster(int rows, int cols)
{
    return cols == 16 && (rows == 6 || rows == 12);
}

template <std::size_t Row, std::size_t... Col>
Kernels find_in_row(int cols, std::index_sequence<Col...>) noexcept
{
    constexpr int rows = sizes[Row];
    Kernels found;
    (
        [&]
        {
            constexpr int c = sizes[Col];
            if constexpr (!general_is_faster(rows, c))
                if (cols == c)
                    found = kernels_for<rows, c>();
        }(),
        ...);
    return found;
}

template <std::size_t... Row> Kernels find_shape(int rows, int cols, std::index_sequence<Row...>) noexcept
{
    Kernels found;
    ((rows == sizes[Row] ? (found = find_in_row<Row>(cols, std::make_index_sequence<sizes.size()>{}), 0) : 0),
     ...);
    return found;
}
} // namespace

Kernels find(int rows, int cols) noexcept
{
    return find_shape(rows, cols, std::make_index_sequence<sizes.size()>{});
}
} // namespace zef::small_product
