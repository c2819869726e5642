#pragma once

#include "image/ImageOverlay.h"
#include "image/SearchImage.h"
#include "platform/Result.h"
#include "search/QueryEvaluator.h"
#include "search/ResultList.h"

#include <memory>

// A search of `base` with `overlay` merged: every row the index holds at the
// overlay's counter that `query` takes, in table order. A row of the base
// whose folder changed is told with its folder as it is now. Spread over at
// most `threads` threads.
Result<std::unique_ptr<ResultList>> SearchWithOverlay(const std::shared_ptr<const SearchImage>& base,
                                                      const ImageOverlay& overlay, const QueryEvaluator& query,
                                                      unsigned threads);
