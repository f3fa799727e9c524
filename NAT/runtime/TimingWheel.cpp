#include "TimingWheel.h"

#include "DbgTool.h"
#include "SlotBitmap.h"
#include "SyncLib.h"
#include "TimeUtil.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

enum TimerState : uint8_t { kFree = 0, kIdle = 1, kRunning = 2 };
const uint16_t kNoWheel = 0xFFFF;
const uint32_t kNoSlot = 0xFFFFFFFF;
const uint16_t kSteps[3] = {1, 10, 600}; // 100 ms ticks per advance

typedef std::chrono::steady_clock TickClock;
const TickClock::duration kTick = std::chrono::milliseconds(100);

// Circular doubly linked list node; a list head is a node of its own. A head
// whose links are null is an empty list not yet touched, so the large slot
// arrays cost no memory until they are used.
struct Link {
	Link* next;
	Link* prev;
};

struct TimerRecord : Link {
	uint32_t timeout;
	uint32_t turns;
	// The wheel slot whose list holds the timer, kNoSlot when none does.
	// It may still name the slot a timer left for the expired list; the
	// slot's bit is then already clear or its list is checked anyway.
	uint32_t slot;
	uint16_t wheel;
	uint8_t state;
	uint8_t periodic;
	MsgThreadId owner;
	uint8_t* data;
	TimeOfDay started;
};

struct TimingWheel {
	Link* slots;
	SlotBitmap* occupied; // the slots whose list holds a timer
	uint32_t cursor;
	uint16_t ticks;
	uint16_t step;
};

struct TimerLibrary {
	std::atomic<bool> started{false};
	uint32_t poolSize = 0;
	uint32_t slotCount = 0;
	TimerRecord* pool = nullptr;
	// Timers never handed out yet: ids untouched + 1 to poolSize. The free
	// list, which gets the destroyed timers at its tail, comes first, so the
	// pool's memory is touched only as far as timers live at once.
	uint32_t untouched = 0;
	SyncThread* thread = nullptr;
	TimingWheel wheels[3] = {};
	Link freeList = {};
	Link idleList = {};
	Link expiredList = {};
	// Ticks on the clock: the thread sleeps through ticks that have nothing
	// to do and sleeps until the first that has. `base` is where the wheels
	// stand: the end of the last tick that did work, plus the empty ticks
	// counted since. `deadline` is what the thread sleeps for (max: no
	// timer runs). Both only while no tick wait of a test is installed.
	bool onClock = false;
	TickClock::time_point base;
	TickClock::time_point deadline = TickClock::time_point::max();
};

TimerLibrary g;
// Created once and kept: a timer call on a stopped library (an instance
// destructor running after the stop) must still find a valid lock.
SyncMutex* g_lock = nullptr;
// Wakes the timer thread for a stop, a new tick wait or an earlier deadline.
SyncSemaphore* g_wake = nullptr;
std::atomic<DbgModule*> g_log{nullptr};
std::atomic<TimerTickWait> g_tickWait{nullptr};

void InitList(Link* head) { head->next = head->prev = head; }

bool IsEmpty(Link* head) { return !head->next || head->next == head; }

void Unlink(Link* node)
{
	if (node->next) {
		node->next->prev = node->prev;
		node->prev->next = node->next;
	}
	node->next = node->prev = nullptr;
}

void Append(Link* head, Link* node)
{
	if (!head->next) InitList(head);
	node->prev = head->prev;
	node->next = head;
	head->prev->next = node;
	head->prev = node;
}

// Moves every node of `from`, in order, to the tail of `to`.
void SpliceTail(Link* to, Link* from)
{
	if (IsEmpty(from)) return;
	if (!to->next) InitList(to);
	Link* first = from->next;
	Link* last = from->prev;
	first->prev = to->prev;
	to->prev->next = first;
	last->next = to;
	to->prev = last;
	InitList(from);
}

TimerRecord* PopHead(Link* head)
{
	if (IsEmpty(head)) return nullptr;
	Link* node = head->next;
	Unlink(node);
	return static_cast<TimerRecord*>(node);
}

TimerId IdOf(const TimerRecord* timer) { return TimerId(timer - g.pool) + 1; }

TimerRecord* Lookup(TimerId id)
{
	if (!g.started.load() || id == 0 || id > g.poolSize || id > g.untouched) return nullptr;
	return &g.pool[id - 1];
}

// Takes the timer off whatever list holds it; lock held.
void Detach(TimerRecord* timer)
{
	Unlink(timer);
	if (timer->slot == kNoSlot)
		return;
	TimingWheel& wheel = g.wheels[timer->wheel];
	if (IsEmpty(&wheel.slots[timer->slot]))
		wheel.occupied->Clear(timer->slot);
	timer->slot = kNoSlot;
}

void AppendToSlot(TimerRecord* timer, uint32_t slot)
{
	TimingWheel& wheel = g.wheels[timer->wheel];
	Append(&wheel.slots[slot], timer);
	wheel.occupied->Set(slot);
	timer->slot = slot;
}

// Puts a timer on its wheel `timeout` advances from now; lock held.
void Arm(TimerRecord* timer)
{
	const TimingWheel& wheel = g.wheels[timer->wheel];
	timer->turns = (timer->timeout - 1) / g.slotCount;
	const uint32_t slot = uint32_t((uint64_t(wheel.cursor) + timer->timeout) % g.slotCount);
	timer->state = kRunning;
	AppendToSlot(timer, slot);
	TIME_GetTimeOfDay(&timer->started);
}

void ResetRecord(TimerRecord* timer)
{
	std::free(timer->data);
	timer->data = nullptr;
	timer->timeout = 0;
	timer->turns = 0;
	timer->owner = 0;
	timer->slot = kNoSlot;
	timer->wheel = kNoWheel;
	timer->periodic = 0;
	timer->state = kFree;
}

void TraceExpiry(const TimerRecord* timer)
{
	DbgModule* log = g_log.load(std::memory_order_acquire);
	if (!log || log->level < DBG_LEVEL_TRACE) return;
	TimeOfDay now;
	TIME_GetTimeOfDay(&now);
	DateTimeParts a{}, b{};
	TIME_Split(&timer->started, &a);
	TIME_Split(&now, &b);
	DBGTOOL_Print(log, DBG_LEVEL_TRACE,
		"TIMER(%ld:%ld): tc=%d len=%ld timestamp(%02u:%02u:%02u:%03u:%03u-%02u:%02u:%02u:%03u:%03u)",
		static_cast<long>(timer->owner), static_cast<long>(IdOf(timer)), int(timer->wheel),
		static_cast<long>(timer->timeout),
		unsigned(a.hour), unsigned(a.minute), unsigned(a.second), unsigned(a.millisecond), unsigned(a.microsecond),
		unsigned(b.hour), unsigned(b.minute), unsigned(b.second), unsigned(b.millisecond), unsigned(b.microsecond));
}

void Fire(TimerRecord* timer)
{
	struct {
		MsgHead head;
		uint8_t data[TIMER_DATA_SIZE];
	} msg;
	msg.head = MsgHead{IdOf(timer), timer->owner, timer->data ? TIMER_DATA_SIZE : 0, MSG_ID_TIMER};
	if (timer->data) std::memcpy(msg.data, timer->data, TIMER_DATA_SIZE);
	TraceExpiry(timer);
	// A refusal (the owner is gone) drops the expiry; the refusal is logged
	// by the message threads.
	PostMessage(&msg.head, 1);
	if (timer->periodic) {
		Arm(timer);
	} else {
		timer->state = kIdle;
		Append(&g.idleList, timer);
	}
}

// One 100 ms tick: advance the wheels, fire what is due.
void Tick()
{
	for (TimingWheel& wheel : g.wheels) ++wheel.ticks;
	SYNC_LockMutex(g_lock);
	for (TimingWheel& wheel : g.wheels) {
		if (wheel.ticks < wheel.step) continue;
		wheel.ticks = 0;
		wheel.cursor = wheel.cursor + 1 == g.slotCount ? 0 : wheel.cursor + 1;
		SpliceTail(&g.expiredList, &wheel.slots[wheel.cursor]);
		wheel.occupied->Clear(wheel.cursor);
	}
	uint32_t fired = 0;
	while (fired < TIMER_MAX_FIRED_PER_TICK) {
		TimerRecord* timer = PopHead(&g.expiredList);
		if (!timer) break;
		timer->slot = kNoSlot;
		if (timer->turns > 0) {
			--timer->turns;
			AppendToSlot(timer, g.wheels[timer->wheel].cursor);
			continue;
		}
		Fire(timer);
		++fired;
	}
	SYNC_UnlockMutex(g_lock);
}

// Ticks from the last one to the first that has work: 1 while expired
// timers wait, 0 when no timer runs; lock held.
uint64_t TicksUntilDue()
{
	if (!IsEmpty(&g.expiredList))
		return 1;
	uint64_t due = 0;
	for (const TimingWheel& wheel : g.wheels) {
		const uint32_t advances = wheel.occupied->DistanceToNext(wheel.cursor);
		if (advances == 0)
			continue;
		const uint64_t ticks = uint64_t(wheel.step - wheel.ticks) + uint64_t(advances - 1) * wheel.step;
		if (due == 0 || ticks < due)
			due = ticks;
	}
	return due;
}

// Counts the ticks whose time has passed and that have nothing to do, as
// the tick of each would have: cursors and tick counters move, no slot they
// pass holds a timer. A tick that has work is left to the thread. Lock held.
void CatchUp(TickClock::time_point now)
{
	if (!g.onClock || now <= g.base)
		return;
	uint64_t ticks = uint64_t((now - g.base) / kTick);
	const uint64_t due = TicksUntilDue();
	if (due != 0 && ticks >= due)
		ticks = due - 1;
	if (ticks == 0)
		return;
	for (TimingWheel& wheel : g.wheels) {
		const uint64_t total = wheel.ticks + ticks;
		wheel.ticks = uint16_t(total % wheel.step);
		wheel.cursor = uint32_t((wheel.cursor + total / wheel.step) % g.slotCount);
	}
	g.base += kTick * int64_t(ticks);
}

TickClock::time_point DeadlineOfDue()
{
	const uint64_t due = TicksUntilDue();
	return due == 0 ? TickClock::time_point::max() : g.base + kTick * int64_t(due);
}

// Sleeps until the first tick with work, wakes early for an earlier one, a
// stop or a new tick wait, and runs that tick. The tick's time counts from
// the end of the last one that did work, as a 100 ms sleep after it would.
void RunOnClock(SyncThread* self)
{
	SYNC_LockMutex(g_lock);
	if (!g.onClock) {
		g.onClock = true;
		g.base = TickClock::now();
	}
	TickClock::time_point now = TickClock::now();
	CatchUp(now);
	g.deadline = DeadlineOfDue();
	const TickClock::time_point deadline = g.deadline;
	SYNC_UnlockMutex(g_lock);

	uint32_t timeoutMs = SYNC_INFINITE;
	if (deadline != TickClock::time_point::max()) {
		const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
		timeoutMs = left <= 0 ? 0 : uint32_t(left);
	}
	if (timeoutMs != 0 && SYNC_WaitSemaphore(g_wake, timeoutMs) == 0)
		return;
	if (SYNC_IsThreadStop(self) || g_tickWait.load())
		return;

	SYNC_LockMutex(g_lock);
	now = TickClock::now();
	CatchUp(now);
	const TickClock::time_point due = DeadlineOfDue();
	if (due <= now) {
		// The wheels stand one tick before it: this is that tick.
		Tick();
		g.base = TickClock::now();
	}
	SYNC_UnlockMutex(g_lock);
}

uint32_t TimerThreadProc(SyncThread* self)
{
	while (!SYNC_IsThreadStop(self)) {
		TimerTickWait wait = g_tickWait.load();
		if (!wait) {
			RunOnClock(self);
			continue;
		}
		SYNC_LockMutex(g_lock);
		g.onClock = false;
		SYNC_UnlockMutex(g_lock);
		if (wait() && !SYNC_IsThreadStop(self))
			Tick();
	}
	return 0;
}

// Wakes the thread when the armed timer comes before what it sleeps for.
void WakeForEarlierDeadline()
{
	if (g.onClock && DeadlineOfDue() < g.deadline) {
		g.deadline = TickClock::time_point::min();
		SYNC_ReleaseSemaphore(g_wake, 1);
	}
}

void FreeLibrary()
{
	for (uint32_t i = 0; i < g.untouched; ++i) std::free(g.pool[i].data);
	std::free(g.pool);
	for (TimingWheel& wheel : g.wheels) {
		std::free(wheel.slots);
		delete wheel.occupied;
	}
	g.pool = nullptr;
	g.poolSize = g.slotCount = g.untouched = 0;
	g.thread = nullptr;
	for (TimingWheel& wheel : g.wheels) wheel = TimingWheel{};
	g.freeList = g.idleList = g.expiredList = Link{};
	g.onClock = false;
	g.deadline = TickClock::time_point::max();
}

uint32_t SizeOrDefault(uint32_t n)
{
	return n == 0 || n > TIMER_DEFAULT_SIZE ? TIMER_DEFAULT_SIZE : n;
}

} // namespace

int TIMER_Init(uint32_t poolSize, uint32_t slotCount)
{
	if (g.started.load()) return 1;
	if (!g_log.load()) g_log.store(DBGTOOL_Init("timer"));
	if (!g_lock && !(g_lock = SYNC_CreateMutex())) return 0;
	if (!g_wake && !(g_wake = SYNC_CreateSemaphore(0, INT32_MAX)))
		return 0;

	SYNC_LockMutex(g_lock);
	g.poolSize = SizeOrDefault(poolSize);
	g.slotCount = SizeOrDefault(slotCount);
	// Zeroed memory is a valid state for every record and slot head, so the
	// pages are only touched as timers are used.
	g.pool = static_cast<TimerRecord*>(std::calloc(g.poolSize, sizeof(TimerRecord)));
	bool ok = g.pool != nullptr;
	for (uint32_t w = 0; w < 3; ++w) {
		g.wheels[w].slots = static_cast<Link*>(std::calloc(g.slotCount, sizeof(Link)));
		g.wheels[w].step = kSteps[w];
		g.wheels[w].occupied = new (std::nothrow) SlotBitmap;
		ok = ok && g.wheels[w].slots && g.wheels[w].occupied && g.wheels[w].occupied->Init(g.slotCount);
	}
	InitList(&g.freeList);
	InitList(&g.idleList);
	InitList(&g.expiredList);
	if (ok) {
		g.started.store(true);
		g.thread = SYNC_CreateThread(TimerThreadProc, nullptr);
		ok = g.thread != nullptr;
		if (ok) {
			SYNC_SetThreadPriority(g.thread, 0);
		} else {
			g.started.store(false);
		}
	}
	if (!ok) FreeLibrary();
	SYNC_UnlockMutex(g_lock);
	return ok ? 1 : 0;
}

void TIMER_Uninit()
{
	if (!g.started.exchange(false)) return;
	SYNC_SetThreadStop(g.thread);
	SYNC_ReleaseSemaphore(g_wake, 1);
	SYNC_DestroyThread(g.thread, 1);
	SYNC_LockMutex(g_lock);
	FreeLibrary();
	SYNC_UnlockMutex(g_lock);
	if (DbgModule* log = g_log.exchange(nullptr)) DBGTOOL_Release(log);
}

TimerId TIMER_Create(MsgThreadId owner, const void* data)
{
	if (!g.started.load() || owner == 0) return 0;
	uint8_t* copy = nullptr;
	if (data) {
		copy = static_cast<uint8_t*>(std::malloc(TIMER_DATA_SIZE));
		if (!copy) return 0;
		std::memcpy(copy, data, TIMER_DATA_SIZE);
	}
	SYNC_LockMutex(g_lock);
	TimerRecord* timer = nullptr;
	if (g.started.load()) {
		timer = PopHead(&g.freeList);
		if (!timer && g.untouched < g.poolSize) {
			timer = &g.pool[g.untouched++];
			timer->wheel = kNoWheel;
			timer->slot = kNoSlot;
		}
	}
	TimerId id = 0;
	if (timer) {
		timer->owner = owner;
		std::free(timer->data);
		timer->data = copy;
		copy = nullptr;
		timer->state = kIdle;
		Append(&g.idleList, timer);
		id = IdOf(timer);
	}
	SYNC_UnlockMutex(g_lock);
	std::free(copy);
	return id;
}

int TIMER_SetData(TimerId id, const void* data)
{
	if (!g.started.load() || !data) return 0;
	SYNC_LockMutex(g_lock);
	TimerRecord* timer = Lookup(id);
	int result = 0;
	if (timer && timer->state != kFree && timer->data) {
		std::memcpy(timer->data, data, TIMER_DATA_SIZE);
		result = 1;
	}
	SYNC_UnlockMutex(g_lock);
	return result;
}

int TIMER_Start(TimerId id, uint32_t timeout, int wheel, uint8_t periodic)
{
	if (!g.started.load() || timeout == 0 || wheel < 0 || wheel > 2) return 0;
	SYNC_LockMutex(g_lock);
	TimerRecord* timer = Lookup(id);
	int result = 0;
	if (timer && timer->state != kFree) {
		Detach(timer);
		// The slot counts from now: the empty ticks slept through count first.
		CatchUp(TickClock::now());
		timer->timeout = timeout;
		timer->wheel = uint16_t(wheel);
		timer->periodic = periodic ? 1 : 0;
		Arm(timer);
		WakeForEarlierDeadline();
		result = 1;
	}
	SYNC_UnlockMutex(g_lock);
	return result;
}

int TIMER_Stop(TimerId id)
{
	if (!g.started.load()) return 0;
	SYNC_LockMutex(g_lock);
	TimerRecord* timer = Lookup(id);
	int result = 0;
	if (timer && timer->state == kRunning) {
		Detach(timer);
		timer->state = kIdle;
		Append(&g.idleList, timer);
		result = 1;
	}
	SYNC_UnlockMutex(g_lock);
	return result;
}

void TIMER_Destroy(TimerId id)
{
	if (!g.started.load()) return;
	SYNC_LockMutex(g_lock);
	TimerRecord* timer = Lookup(id);
	if (timer && timer->state != kFree) {
		Detach(timer);
		ResetRecord(timer);
		Append(&g.freeList, timer);
	}
	SYNC_UnlockMutex(g_lock);
}

void TIMER_SetTickWait(TimerTickWait wait)
{
	g_tickWait.store(wait);
	if (g_wake)
		SYNC_ReleaseSemaphore(g_wake, 1);
}
