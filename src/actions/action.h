#pragma once
// A job for the sensor's worker pool.

namespace Actions {

class IAction {
 public:
  virtual void Run() = 0;
  virtual ~IAction() = default;
};

}  // namespace Actions
