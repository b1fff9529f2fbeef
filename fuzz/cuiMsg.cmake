# A VM's messages and questions in msg/event/# as cui::MsgMgr and cui::Msg
# read them: type, choice type, custom choices, and the answer.
qarsen_fuzz(cuiMsg)
