#pragma once

#include "ParamControl.h"

#include <memory>
#include <string>

namespace Valdoran {

/// A parameter control with the label shown beside it and a tooltip (empty
/// for none). Owns the control.
class LabeledParamControl {
 public:
  LabeledParamControl(std::string label, ParamControl* control, std::string toolTip)
      : m_label(std::move(label)), m_control(control), m_toolTip(std::move(toolTip)) {}

  std::string const& label() const { return m_label; }
  ParamControl* control() const { return m_control.get(); }
  std::string const& toolTip() const { return m_toolTip; }

 private:
  std::string m_label;
  std::unique_ptr<ParamControl> m_control;
  std::string m_toolTip;
};

}  // namespace Valdoran
