#pragma once

namespace Valdoran {

/// The running application as plugins see it once the user interface is up.
class ApplicationController {
 public:
  virtual ~ApplicationController() = default;
};

}  // namespace Valdoran
