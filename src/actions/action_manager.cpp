#include "actions/action_manager.h"

#include <thread>

namespace Actions {

namespace {

std::size_t PoolSize() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 2 : n;
}

}  // namespace

ActionManager::ActionManager() : pool_(std::make_unique<utils::ThreadPool>(PoolSize())) {}

ActionManager::~ActionManager() { Stop(); }

void ActionManager::Add(utils::Task actionTask) { pool_->Submit(std::move(actionTask)); }

void ActionManager::Stop() {
  stop_.request_stop();
  pool_->Shutdown();
}

void ActionManager::Join() { pool_->Join(); }

}  // namespace Actions
