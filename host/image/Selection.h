#pragma once

namespace Valdoran {

/// The frames of an image set that the user selected, and the one in focus.
class Selection {
 public:
  int focus() const { return m_focus; }
  void setFocus(int index) { m_focus = index; }

 private:
  int m_focus = 0;
};

}  // namespace Valdoran
