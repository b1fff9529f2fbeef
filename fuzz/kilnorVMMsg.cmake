# VM questions: events in msg/event/# and mks/msg/event/#, their choices,
# the event-3 callbacks, answers and the blocking bit.
qarsen_fuzz(kilnorVMMsg)
