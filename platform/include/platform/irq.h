// Interrupt lines of the STM32F105 used by the firmware, and the handler names of its vector table.
#pragma once

enum IrqNumber : int {
  IRQ_ADC1_2 = 18,
  IRQ_CAN1_RX0 = 20,
  IRQ_CAN1_RX1 = 21,
  IRQ_TIM4 = 30,
  IRQ_USART1 = 37,
  IRQ_TIM6 = 54,
  IRQ_CAN2_RX0 = 64,
  IRQ_CAN2_RX1 = 65,
  IRQ_COUNT = 68,
};

// The kernel masks NVIC priorities from this level down (2..15); 0 and 1 are never delayed by it.
constexpr unsigned KERNEL_MASK_PRIORITY = 2;
constexpr unsigned MOTOR_IRQ_PRIORITY_MASK = 0;

extern "C" {
void ADC1_2_IRQHandler();
void TIM4_IRQHandler();
void TIM6_IRQHandler();
void CAN1_RX0_IRQHandler();
void CAN1_RX1_IRQHandler();
void CAN2_RX0_IRQHandler();
void CAN2_RX1_IRQHandler();
void NMI_Handler();
void HardFault_Handler();
void MemManage_Handler();
void BusFault_Handler();
void UsageFault_Handler();
}
