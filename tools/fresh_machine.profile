# The kernel-call filter and the masked /proc of every step of
# tools/fresh_machine.sh, read by it (and its filter's compiler) once as it
# starts. A line is a word saying what it is, then its words; "#" starts a
# comment.
#
#   allow CALL...      allowed
#   full CALL...       allowed only in --full's ./test
#   refuse CALL...     refused with EPERM
#   when CALL ARG TEST ACTION
#                      a rule on CALL's argument ARG (0-5, or clone-flags:
#                      clone's flags, its second argument on s390): TEST is
#                      "low32 V" (its low 32 bits are V), "masked M V" (its
#                      bits in M are V) or "is V..." (it is one of the
#                      values); ACTION is allow or refuse (EPERM)
#   otherwise CALL ARG ACTION
#                      what CALL gets with any other value (ends its rules:
#                      libseccomp checks a call's equality rules first)
#   mask NAME...       /proc/NAME reads empty (the host's kernel state)
#   empty NAME...      the folder /proc/NAME lists nothing
#
# Refused by default, as container engines' default profiles are: a call on
# none of these lines fails with ENOSYS, as a call the kernel does not know
# would, so that the C library falls back where it can (clone3 to clone). A
# call of another ABI (i386, x32) kills the process: no step makes one. The
# lists follow the container engines' default profile for a process without
# CAP_SYS_ADMIN, narrowed where no step needs what it allows. A name this
# machine's libseccomp does not know (a call newer than it) gets ENOSYS.

# What the steps make (the shell and the core tools, useradd, apt and dpkg,
# git, the compilers, cmake and ninja, the player and the tests, Xvfb) and
# the rest of the profile's ordinary list.
allow accept accept4 access alarm arch_prctl bind brk capget capset chdir chmod chown chown32
allow clock_getres clock_getres_time64 clock_gettime clock_gettime64 clock_nanosleep clock_nanosleep_time64 close
allow close_range connect copy_file_range creat dup dup2 dup3 epoll_create epoll_create1 epoll_ctl epoll_pwait
allow epoll_pwait2 epoll_wait eventfd eventfd2 execve execveat exit exit_group faccessat faccessat2 fadvise64
allow fadvise64_64 fallocate fchdir fchmod fchmodat fchmodat2 fchown fchown32 fchownat fcntl fcntl64 fdatasync
allow fgetxattr flistxattr flock fork fremovexattr fsetxattr fstat fstat64 fstatat64 fstatfs fstatfs64 fsync
allow ftruncate ftruncate64 futex futex_time64 futex_waitv futimesat getcpu getcwd getdents getdents64 getegid
allow getegid32 geteuid geteuid32 getgid getgid32 getgroups getgroups32 getitimer getpeername getpgid getpgrp getpid
allow getppid getpriority getrandom getresgid getresgid32 getresuid getresuid32 getrlimit get_robust_list getrusage
allow getsid getsockname getsockopt get_thread_area gettid gettimeofday getuid getuid32 getxattr inotify_add_watch
allow inotify_init inotify_init1 inotify_rm_watch io_cancel ioctl io_destroy io_getevents io_pgetevents
allow io_pgetevents_time64 ioprio_get ioprio_set io_setup io_submit ipc kill lchown lchown32 lgetxattr link linkat
allow listen listxattr llistxattr _llseek lremovexattr lseek lsetxattr lstat lstat64 madvise membarrier memfd_create
allow mincore mkdir mkdirat mknod mknodat mlock mlock2 mlockall mmap mmap2 mprotect mq_getsetattr mq_notify mq_open
allow mq_timedreceive mq_timedreceive_time64 mq_timedsend mq_timedsend_time64 mq_unlink mremap msgctl msgget msgrcv
allow msgsnd msync munlock munlockall munmap nanosleep newfstatat _newselect open openat openat2 pause pidfd_open
allow pidfd_send_signal pipe pipe2 poll ppoll ppoll_time64 prctl pread64 preadv preadv2 prlimit64 pselect6
allow pselect6_time64 pwrite64 pwritev pwritev2 read readahead readlink readlinkat readv recv recvfrom recvmmsg
allow recvmmsg_time64 recvmsg removexattr rename renameat renameat2 restart_syscall rmdir rseq rt_sigaction
allow rt_sigpending rt_sigprocmask rt_sigqueueinfo rt_sigreturn rt_sigsuspend rt_sigtimedwait rt_sigtimedwait_time64
allow rt_tgsigqueueinfo sched_getaffinity sched_getattr sched_getparam sched_get_priority_max sched_get_priority_min
allow sched_getscheduler sched_rr_get_interval sched_rr_get_interval_time64 sched_setaffinity sched_setattr
allow sched_setparam sched_setscheduler sched_yield seccomp select semctl semget semop semtimedop semtimedop_time64
allow send sendfile sendfile64 sendmmsg sendmsg sendto setfsgid setfsgid32 setfsuid setfsuid32 setgid setgid32
allow setgroups setgroups32 setitimer setpgid setpriority setregid setregid32 setresgid setresgid32 setresuid
allow setresuid32 setreuid setreuid32 setrlimit set_robust_list setsid setsockopt set_thread_area set_tid_address
allow setuid setuid32 setxattr shmat shmctl shmdt shmget shutdown sigaltstack signalfd signalfd4 sigprocmask
allow sigreturn socketcall socketpair splice stat stat64 statfs statfs64 statx symlink symlinkat sync
allow sync_file_range syncfs sysinfo tee tgkill time timer_create timer_delete timer_getoverrun timer_gettime
allow timer_gettime64 timer_settime timer_settime64 timerfd_create timerfd_gettime timerfd_gettime64
allow timerfd_settime timerfd_settime64 times tkill truncate truncate64 ugetrlimit umask uname unlink unlinkat utime
allow utimensat utimensat_time64 utimes vfork vmsplice wait4 waitid waitpid write writev
# The same calls under their names on 32-bit ARM (a Raspberry Pi).
allow arm_fadvise64_64 arm_sync_file_range sync_file_range2 breakpoint cacheflush set_tls

# In --full's ./test: LeakSanitizer stops the program it checks from a
# thread of its own that traces it (ptrace; the profile allows it from
# kernel 4.8 on). No other step traces. The ARM players' qemu-user runs
# their threads and signals through the calls above.
full ptrace

# Each allowed by the profile only with a capability that no step keeps, or
# never, and needs none or less than its kernel code reaches.
# The kernel's keyrings, which are not namespaced: a step would read and add
# keys in the host's (root's, and another account's with its uid).
refuse keyctl add_key request_key
# Namespaces, mounts and root changes (a step keeps no CAP_SYS_ADMIN or
# CAP_SYS_CHROOT; a new user namespace would give it every capability there,
# and with them the kernel's code for mounts and raw sockets).
refuse unshare setns mount umount umount2 pivot_root chroot mount_setattr move_mount open_tree
refuse fsopen fsconfig fsmount fspick
# BPF programs, performance counters, handling page faults in user space,
# reading or writing another process's memory or taking its descriptors,
# comparing another process's files, io_uring.
refuse bpf perf_event_open userfaultfd process_vm_readv process_vm_writev process_madvise pidfd_getfd kcmp
refuse io_uring_setup io_uring_enter io_uring_register
# Memory placement policies (CAP_SYS_NICE in the profile), file handles,
# fanotify, the kernel's log, modules, the clock, swap, accounting,
# rebooting, quotas, I/O ports and the host name.
refuse get_mempolicy set_mempolicy set_mempolicy_home_node mbind migrate_pages move_pages
refuse name_to_handle_at open_by_handle_at fanotify_init lookup_dcookie syslog init_module finit_module
refuse delete_module settimeofday clock_settime clock_settime64 clock_adjtime clock_adjtime64 adjtimex stime
refuse swapon swapoff acct reboot kexec_load kexec_file_load quotactl quotactl_fd iopl ioperm vhangup
refuse sethostname setdomainname

# socket, of every family but AF_VSOCK (40; not namespaced: a step would
# bind the host's ports and reach the hypervisor). The kernel reads the
# family as a 32-bit int: the rule looks at its low 32 bits only, so that
# high bits set cannot slip past it. A netlink socket of the kernel's device
# events stays allowed (SDL's joystick code opens one, and the player fails
# to start without it): the kernel sends none of the host's to a network
# namespace that a user namespace of its own holds.
when socket 0 low32 40 refuse
otherwise socket 0 allow
# clone, with no flag that makes a namespace (CLONE_NEWNS, _NEWCGROUP,
# _NEWUTS, _NEWIPC, _NEWUSER, _NEWPID, _NEWNET), a new user namespace among
# them. clone3, whose flags lie in memory that a filter cannot read, is on
# no line: it gets ENOSYS, and the C library falls back to clone.
when clone clone-flags masked 0x7E020000 0 allow
otherwise clone clone-flags refuse
# personality, with the profile's values (0, PER_LINUX32, UNAME26, both, and
# 0xffffffff, which only asks), and ADDR_NO_RANDOMIZE alone or with
# PER_LINUX32: with --full, ThreadSanitizer starts its program again with
# that value where address randomisation leaves it no room.
when personality 0 is 0 0x8 0x20000 0x20008 0xFFFFFFFF 0x40000 0x40008 allow
otherwise personality 0 refuse

# The sandbox's own /proc, as container engines cover it (a second wall
# behind the user namespace; the whole of /proc is read-only besides): the
# host's memory, keyrings, timers and scheduler read empty, and its ACPI and
# SCSI folders list nothing. Those this kernel lacks are passed over.
mask kcore keys key-users timer_list sched_debug latency_stats
empty acpi scsi
