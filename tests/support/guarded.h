// A byte block that ends right before an inaccessible page: any read past its
// end faults at once.
#ifndef HUSHWARDEN_TESTS_SUPPORT_GUARDED_H
#define HUSHWARDEN_TESTS_SUPPORT_GUARDED_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace hwtest {

class GuardedBlock {
  public:
    explicit GuardedBlock(std::size_t capacity = 8192) {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        span_ = (capacity + page_ - 1) / page_ * page_;
        void *base = mmap(nullptr, span_ + page_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        base_ = static_cast<unsigned char *>(base);
        if (mprotect(base_ + span_, page_, PROT_NONE) != 0)
            throw std::runtime_error("mprotect failed");
    }
    ~GuardedBlock() { munmap(base_, span_ + page_); }
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;

    // Copies bytes so that the last one sits right before the guard page.
    unsigned char *place(const void *bytes, std::size_t n) {
        if (n > span_)
            throw std::runtime_error("block too small");
        unsigned char *at = base_ + span_ - n;
        std::memcpy(at, bytes, n);
        return at;
    }

  private:
    unsigned char *base_ = nullptr;
    std::size_t page_ = 0;
    std::size_t span_ = 0;
};

} // namespace hwtest

#endif // HUSHWARDEN_TESTS_SUPPORT_GUARDED_H
